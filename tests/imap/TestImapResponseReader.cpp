// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapResponseReader.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Responses cut from the server's bytes, fed whole and one byte at a time.
class TestImapResponseReader : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot once for each row that the slot of the same name plus _data adds. The
    // tokens slot has no such partner and runs once.
    void framing_data();
    void framing();
    void tokens();
    void bounds_data();
    void bounds();
};

void TestImapResponseReader::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // kind:tag:line|literal|literal... per response
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("untagged, tagged, continuation")
        << QByteArray("* OK ready\r\na1 OK done\r\n+ go on\r\n")
        << QStringList { u"U::OK ready"_s, u"T:a1:OK done"_s, u"C::go on"_s };
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << QStringList { u"C::"_s };
    // The literal is 1+2+3+2+1+2+1 = 12 bytes, so the line ends and the {3} inside it are payload.
    // The {12} marker stays in the line, and the closing bracket that follows the literal is
    // joined straight onto it.
    QTest::newRow("literal with CRLF and braces inside")
        << QByteArray("* 1 FETCH (BODY[] {12}\r\nA\r\n{3}\r\nB\r\nx)\r\na2 OK\r\n")
        << QStringList { u"U::1 FETCH (BODY[] {12})|A\r\n{3}\r\nB\r\nx"_s, u"T:a2:OK"_s };
    // An empty literal still takes its place in the list: the two bars in a row are the empty one
    // followed by ab.
    QTest::newRow("two literals, one empty")
        << QByteArray("* X {0}\r\n {2}\r\nab)\r\n") << QStringList { u"U::X {0} {2})||ab"_s };
    QTest::newRow("line end without CR")
        << QByteArray("* OK\na1 NO no\n") << QStringList { u"U::OK"_s, u"T:a1:NO no"_s };
}

// Flattens a response into one string, so that a mismatch prints readably. The tag is empty unless
// the response is tagged, hence the two colons in a row in the expected texts.
static QString describe(const ImapResponse &response)
{
    const char *kind = response.kind == ImapResponse::Kind::Tagged ? "T"
        : response.kind == ImapResponse::Kind::Untagged            ? "U"
                                                                   : "C";
    QString text = QString::fromLatin1(kind) + u':' + QString::fromLatin1(response.tag) + u':'
        + QString::fromLatin1(response.line);
    for (const QByteArray &literal : response.literals)
        text += u'|' + QString::fromLatin1(literal);
    return text;
}

void TestImapResponseReader::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    // The second pass splits what the first keeps together: CR from LF, the digits of a literal's
    // length, the literal's own bytes. Both must give the same responses.
    for (const bool byteByByte : { false, true }) {
        ImapResponseReader reader;
        if (byteByByte) {
            for (char c : bytes)
                QVERIFY(reader.feed(QByteArrayView(&c, 1)));
        } else {
            QVERIFY(reader.feed(bytes));
        }
        QStringList got;
        // Finished responses queue up in the reader: all the bytes have gone in before the first
        // one is taken, and they must come out in order of arrival.
        while (reader.hasResponse())
            got.append(describe(reader.take()));
        QCOMPARE(got, expected);
    }
}

void TestImapResponseReader::tokens()
{
    ImapResponseReader reader;
    // Spaces and brackets inside BODY[...] must not split the atom, and escapes in a quoted string
    // are undone: "a\"b\\" on the wire becomes a"b\.
    QVERIFY(reader.feed("* 7 FETCH (UID 42 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
                        "BODY[HEADER.FIELDS (FROM TO)] {3}\r\nabc FLAGS (\\Seen) X \"a\\\"b\\\\\")\r\n"));
    QVERIFY(reader.hasResponse());
    const ImapResponse response = reader.take();
    QCOMPARE(response.word(), QByteArray("7"));
    QStringList got;
    // With 2 the tokens start after the words 7 and FETCH, so the first one is the opening
    // bracket.
    for (const ImapResponse::Token &token : response.tokens(2)) {
        switch (token.kind) {
        case ImapResponse::Token::Kind::Open:
            got << u"("_s;
            break;
        case ImapResponse::Token::Kind::Close:
            got << u")"_s;
            break;
        case ImapResponse::Token::Kind::Atom:
            got << QString::fromLatin1(token.text);
            break;
        case ImapResponse::Token::Kind::String:
            // The added quotes tell a String from an Atom in the comparison. The literal abc comes
            // out as a String too.
            got << u'"' + QString::fromLatin1(token.text) + u'"';
            break;
        }
    }
    QCOMPARE(got,
        (QStringList { u"("_s, u"UID"_s, u"42"_s, u"INTERNALDATE"_s, u"\"17-Jul-1996 02:44:25 -0700\""_s,
            u"BODY[HEADER.FIELDS (FROM TO)]"_s, u"\"abc\""_s, u"FLAGS"_s, u"("_s, u"\\Seen"_s, u")"_s, u"X"_s,
            u"\"a\"b\\\""_s, u")"_s }));
}

void TestImapResponseReader::bounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // No line end ever comes, so the limit has to act while the line is still growing.
    QTest::newRow("endless line") << QByteArray(200, 'x') << u"длинную строку"_s;
    QTest::newRow("long line in pieces") << QByteArray("* X {1}\r\na") + QByteArray(120, 'y') + "\r\n"
                                         << u"длинную строку"_s;
    // One byte over the limit of 1024. None of the literal's bytes follow, so the announced length
    // alone must cause the failure.
    QTest::newRow("literal over the limit")
        << QByteArray("* 1 FETCH (BODY[] {1025}\r\n") << u"большое письмо"_s;
    // Each literal fits by itself, but 600 + 600 = 1200 is over 1024: the limit holds for the
    // literals of a response together.
    QTest::newRow("literals adding up over the limit") << QByteArray("* 1 X {600}\r\n") + QByteArray(600, 'a')
            + " {600}\r\n" << u"большое письмо"_s;
    QTest::newRow("no tag") << QByteArray(" OK\r\n") << u"не соответствует"_s;
    QTest::newRow("tag with a brace") << QByteArray("a{1 OK\r\n") << u"не соответствует"_s;
}

void TestImapResponseReader::bounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // At most 1024 bytes of literals and 100 of line, small enough for short rows to cross. The
    // rows above depend on these two numbers.
    ImapResponseReader reader(1024, 100);
    QVERIFY(!reader.feed(bytes));
    QVERIFY(reader.failed());
    QVERIFY2(reader.error().contains(error), qPrintable(reader.error()));
    // Nothing more is taken once the stream broke a bound.
    QVERIFY(!reader.feed("* OK\r\n"));
    QVERIFY(!reader.hasResponse());
}

QTEST_GUILESS_MAIN(TestImapResponseReader)
#include "TestImapResponseReader.moc"
