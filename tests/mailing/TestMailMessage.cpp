// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailMessage.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Splits at LF only, so each line of a CRLF text keeps its CR at the end.
QList<QByteArray> lines(const QByteArray &wire)
{
    return wire.split('\n');
}

// Names of the top-level header fields, in order.
QList<QByteArray> headerNames(const QByteArray &wire)
{
    QList<QByteArray> names;
    // The + 2 keeps the CRLF of the last header field and drops the blank line after it.
    for (const QByteArray &line : lines(wire.left(wire.indexOf("\r\n\r\n") + 2))) {
        // A line that begins with a space or tab continues the field above it, so it adds no name.
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t') || line == "\r")
            continue;
        names.append(line.left(line.indexOf(':')));
    }
    return names;
}

QByteArray headerBlock(const QByteArray &wire)
{
    // The + 4 takes in the blank line that closes the header.
    return wire.left(wire.indexOf("\r\n\r\n") + 4);
}

} // namespace

// Checks the bytes MailMessage produces for sending. Each test fills a message, calls render() and
// examines wireBytes(); the helpers above cut out the header, which ends at the first blank line.
// Together the tests cover line ends and lengths, charsets, header fields built from hostile text,
// address checks and attachments.
class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void wireForm_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("textCharset");

        // The body mixes LF, CRLF and a lone CR, all of which must go out as CRLF.
        QTest::newRow("cyrillic") << u"Привет"_s << u"Строка\nвторая\r\nтретья\rчетвёртая"_s
                                  << QByteArray("windows-1251");
        // The umlauts and the emoji have no place in windows-1251, so the text part switches to
        // utf-8.
        QTest::newRow("outside 1251") << u"Grüße 😀"_s << u"Grüße\nи 😀"_s << QByteArray("utf-8");
        QTest::newRow("ascii") << u"Hello"_s << u"Plain text\n.starts with a dot"_s
                               << QByteArray("windows-1251");
        // Neither the 2000 characters of the subject nor the 5000 of a body line may reach the
        // wire as one line; both one-byte Cyrillic and plain ASCII are tried.
        QTest::newRow("long lines") << QString(2000, u'x')
                                    << QString(5000, u'ж') + u"\n"_s + QString(5000, u'a')
                                    << QByteArray("windows-1251");
        // Empty subject and body must still give a complete letter: the Subject field is expected
        // here as well.
        QTest::newRow("empty") << QString() << QString() << QByteArray("windows-1251");
    }
    void wireForm()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, textCharset);

        MailMessage message;
        message.setSubject(subject);
        message.setBody(body, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, u"Получатель"_s));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();

        QVERIFY(!wire.isEmpty());
        // Once the CRLF pairs are removed, any CR or LF left over was a lone one.
        QCOMPARE(QByteArray(wire).replace("\r\n", "").indexOf('\n'), -1);
        QCOMPARE(QByteArray(wire).replace("\r\n", "").indexOf('\r'), -1);
        for (const QByteArray &line : lines(wire))
            QVERIFY2(line.size() <= 999, line.left(80).constData()); // 998 and the CR
        // No byte above 127 goes out: everything is encoded.
        for (char c : wire)
            QVERIFY(uchar(c) < 0x80);

        QVERIFY2(wire.contains("text/plain; charset=" + textCharset), wire.left(1500).constData());
        // headerSize() counts the blank line after the header too, as headerBlock() does.
        QCOMPARE(message.headerSize(), qint64(headerBlock(wire).size()));
        const QList<QByteArray> names = headerNames(wire);
        for (const char *name :
            { "Date", "From", "To", "Subject", "Message-Id", "MIME-Version", "Content-Type" })
            QVERIFY2(names.contains(name), name);
    }

    void headerWordsUseTheRegisteredCharsetName()
    {
        MailMessage message;
        message.setSubject(u"Тема письма"_s);
        message.setBody(u"x"_s, true);
        QVERIFY(message.addRecipient(u"to@example.test"_s, u"Иван"_s));
        QVERIFY(message.setFrom(u"from@example.test"_s, u"Пётр"_s));
        QVERIFY(message.render());
        const QByteArray head = headerBlock(message.wireBytes());
        // Text outside ASCII goes out as encoded words, which name their charset right after the
        // opening =?.
        QVERIFY2(head.contains("Subject: =?windows-1251?"), head.constData());
        QVERIFY(head.contains("From: =?windows-1251?"));
        QVERIFY(head.contains("To: =?windows-1251?"));
        QVERIFY(message.wireBytes().contains("text/html; charset=windows-1251"));
    }

    void htmlMetaCharsetTellsTheSentCharset()
    {
        // A page loaded as UTF-8 keeps its tag in the editor; the letter goes
        // out in windows-1251, and the tag must say so too.
        MailMessage message;
        // The body is pure ASCII, so windows-1251 is chosen and the declared utf-8 would be wrong.
        message.setBody(u"<head><meta charset=\"utf-8\"></head><body>Hello</body>"_s, true);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();
        QVERIFY(wire.contains("text/html; charset=windows-1251"));
        QVERIFY2(wire.contains("<meta charset=\"windows-1251\">"), wire.constData());
        // Looks through the whole letter, so the old charset may not survive in a header either.
        QVERIFY(!wire.contains("utf-8"));
    }

    void controlCharactersCannotAddHeaders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF") << u"Hi\r\nBcc: victim@example.test"_s;
        QTest::newRow("LF") << u"Hi\nBcc: victim@example.test"_s;
        QTest::newRow("CR") << u"Hi\rBcc: victim@example.test"_s;
        // The literal operator takes the length from the literal, so the text goes on past the NUL
        // and the line break after it is really tested.
        QTest::newRow("NUL") << u"Hi\0\r\nBcc: victim@example.test"_s;
        QTest::newRow("cyrillic CR LF") << u"Привет\r\n\r\nBcc: victim@example.test"_s;
        // U+2028 is a line break in Unicode but neither CR nor LF, so a filter for those two alone
        // would let it through.
        QTest::newRow("line separator") << u"Hi\u2028Bcc: victim@example.test"_s;
    }
    void controlCharactersCannotAddHeaders()
    {
        QFETCH(QString, text);
        MailMessage message;
        message.setSubject(text);
        message.setBody(u"body"_s, false);
        // The same text serves as subject, recipient name and sender name, so each of the three
        // fields is tried in one letter.
        QVERIFY(message.addRecipient(u"to@example.test"_s, text));
        QVERIFY(message.setFrom(u"from@example.test"_s, text));
        QVERIFY(message.render());
        const QList<QByteArray> names = headerNames(message.wireBytes());
        // Exactly the seven fields that wireForm() lists: no field was added and none was lost.
        QCOMPARE(names.size(), 7);
        QVERIFY(!names.contains("Bcc"));
        QCOMPARE(message.wireBytes().count("Content-Type:"), 2); // the letter and its one text part
    }

    void unsafeAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << u"user.name+tag@example.test"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no at") << u"user.example.test"_s << false;
        QTest::newRow("two ats") << u"a@b@example.test"_s << false;
        // Would close the address early and start a second SMTP command if it were passed on as it
        // is.
        QTest::newRow("CR LF command") << u"a@b.test>\r\nRCPT TO:<c@d.test"_s << false;
        QTest::newRow("LF") << u"a@b.test\nBcc: c@d.test"_s << false;
        QTest::newRow("space") << u"a b@example.test"_s << false;
        QTest::newRow("angle") << u"a@b.test>"_s << false;
        // Two addresses in one value: refused rather than split.
        QTest::newRow("comma") << u"a@b.test,c@d.test"_s << false;
        QTest::newRow("NUL") << u"a\0@b.test"_s << false;
        QTest::newRow("non-ascii") << u"иван@example.test"_s << false;
    }
    void unsafeAddressesAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, safe);
        MailMessage message;
        QString error;
        // The result must equal the row's flag, for a recipient and for the sender alike.
        QCOMPARE(message.addRecipient(address, QString(), &error), safe);
        QCOMPARE(message.setFrom(address, QString()), safe);
        // Only addRecipient() was given the error text, so this checks that it gives a reason when
        // it refuses and none when it accepts.
        QCOMPARE(error.isEmpty(), safe);
        // A refused address must not stay in the list of recipients.
        QCOMPARE(message.recipientAddresses().size(), safe ? 1 : 0);
    }

    void attachmentsFollowTheTextAndClearDropsThem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(u"Отчёт.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A thousand bytes of 0xff: content that is not text.
        file.write(QByteArray(1000, '\xff'));
        file.close();

        MailMessage message;
        QVERIFY(message.addAttachment(file.fileName()));
        message.setBody(u"text"_s, false); // set after the file: still the first part
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();
        // The order on the wire is text first, then files, whatever the order of the calls.
        QVERIFY(wire.indexOf("text/plain") < wire.indexOf("filename="));
        // A file name outside ASCII goes out as an encoded word, both here and in the name
        // parameter checked next.
        QVERIFY2(wire.contains("filename=\"=?windows-1251?b?zvL3uPIuYmlu?=\""), wire.constData());
        QVERIFY(wire.contains("name=\"=?windows-1251?b?zvL3uPIuYmlu?=\""));
        // Only the bare file name may go out, not the folder it lies in on the sender's disk.
        QVERIFY(!dir.path().isEmpty() && !wire.contains(QFile::encodeName(dir.path())));

        message.clear();
        // The rendered bytes go as well, so nothing of the old letter can be sent by mistake.
        QVERIFY(!message.wireData());
        QVERIFY(message.recipientAddresses().isEmpty());
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        // This letter renders with no further call to setFrom().
        QVERIFY(message.render());
        QVERIFY(!message.wireBytes().contains("filename="));
    }

    void unreadableAttachmentFailsTheRendering()
    {
        QTemporaryDir dir;
        MailMessage message;
        QString error;
        // A missing file is already refused when it is added, and the reason names it.
        QVERIFY(!message.addAttachment(dir.filePath(u"missing.txt"_s), &error));
        QVERIFY(error.contains(u"missing.txt"_s));

        // A folder opens but cannot be read.
        QVERIFY(message.addAttachment(dir.path()));
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        // The trouble shows only when the content is read, so render() has to report failure
        // itself.
        QVERIFY(!message.render(&error));
        QVERIFY(!error.isEmpty());
        // After a failed rendering there must be no partial letter to send.
        QVERIFY(!message.wireData());
    }
};

QTEST_GUILESS_MAIN(TestMailMessage)
#include "TestMailMessage.moc"
