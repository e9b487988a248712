// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapSession.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Plays scripted IMAP conversations against ImapSession without a socket and checks what it
// writes, which messages it hands over and how it fails. A row of script_data carries the login
// settings, the steps and the expected outcome; script walks the steps in order, feeding server
// bytes in and comparing the client's output at the points the script names. Command tags are part
// of the compared bytes, so a command added to or dropped from the session shifts the later ones.
// The static helpers astring and internalDate are checked apart, by tables of input and result.
// The two enums are declared as metatypes because they serve as column types in the data table.
Q_DECLARE_METATYPE(ImapSession::Tls)
Q_DECLARE_METATYPE(ImapSession::Failure)

// Byte scripts of whole conversations: "S:" is what the server sends, "C:"
// what the client must have written by then, "TLS" the handshake STARTTLS
// asked for.
class TestImapSession : public QObject
{
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void astring_data();
    void astring();
    void internalDate_data();
    void internalDate();
};

namespace {

// The greeting already lists capabilities, yet the scripts without STARTTLS expect the client to
// ask again with a1.
const QByteArray Greeting = "S:* OK [CAPABILITY IMAP4rev1] ready\r\n";
const QByteArray Capability = "C:a1 CAPABILITY\r\n";
const QByteArray Capable = "S:* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK done\r\n";
// The tags a3 and a4 fit only conversations in which signing in took the single command a2. With
// STARTTLS in front the numbers move up by one.
const QByteArray Examine = "C:a3 EXAMINE INBOX\r\n";
const QByteArray Examined = "S:* 2 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\na3 OK [READ-ONLY] done\r\n";
// The date is the QDate(2026, 12, 1) that script passes to the session, written with an English
// month and no leading zero.
const QByteArray Search = "C:a4 UID SEARCH SINCE 1-Dec-2026\r\n";

// Builds the XOAUTH2 answer: user and bearer token, closed by 0x01 bytes, in base64. The literal
// is cut before auth because a is a hex digit and would otherwise be read as part of the \x01
// escape.
QByteArray oauthBlob(const char *token)
{
    return (QByteArray("user=sender@example.org\x01"
                       "auth=Bearer ")
        + token + "\x01\x01")
        .toBase64();
}

} // namespace

void TestImapSession::script_data()
{
    QTest::addColumn<ImapSession::Tls>("tls");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<ImapSession::Failure>("failure");
    QTest::addColumn<QString>("failureText");
    QTest::addColumn<QStringList>("messages"); // "uid|arrived|raw"

    const QByteArrayList signedIn = { Examine, Examined, Search };
    const QByteArray login = "C:a2 LOGIN \"sender@example.org\" \"secret\"\r\n";

    // The search answers 9 5 but the fetches go out as 5, then 9. Subject: with its line end makes
    // the 10 bytes of the first literal, and 10:00 at +0300 is 07:00 UTC. The second message has
    // its UID after the body and no INTERNALDATE, so its arrival time is empty in the expected
    // text.
    QTest::newRow("whole check, two messages")
        << ImapSession::Tls::Implicit << QByteArray("secret") << QByteArray()
        << (QByteArrayList { Greeting, Capability, Capable, login, "S:a2 OK signed in\r\n" } + signedIn
               + QByteArrayList { "S:* SEARCH 9 5\r\na4 OK\r\n",
                   "C:a5 UID FETCH 5 (UID INTERNALDATE BODY.PEEK[])\r\n",
                   "S:* 1 FETCH (UID 5 INTERNALDATE \"17-Dec-2026 10:00:00 +0300\" BODY[] "
                   "{10}\r\nSubject:\r\n)\r\n"
                   "a5 OK\r\n",
                   "C:a6 UID FETCH 9 (UID INTERNALDATE BODY.PEEK[])\r\n",
                   // A flag change the server tells of its own accord is no message.
                   "S:* 1 FETCH (FLAGS (\\Recent))\r\n* 2 FETCH (BODY[] {3}\r\nabc UID 9)\r\na6 OK\r\n",
                   "C:a7 LOGOUT\r\n", "S:* BYE bye\r\na7 OK\r\n" })
        << ImapSession::Failure::None << QString()
        << QStringList { u"5|2026-12-17T07:00:00Z|Subject:\r\n"_s, u"9||abc"_s };
    // A SEARCH response without numbers is a normal result: the session goes straight to LOGOUT
    // and reports no failure.
    QTest::newRow("nothing found") << ImapSession::Tls::Implicit << QByteArray("secret") << QByteArray()
                                   << (QByteArrayList { Greeting, Capability, Capable, login, "S:a2 OK\r\n" }
                                          + signedIn
                                          + QByteArrayList { "S:* SEARCH\r\na4 OK\r\n", "C:a5 LOGOUT\r\n",
                                              "S:a5 OK\r\n" })
                                   << ImapSession::Failure::None << QString() << QStringList();
    QTest::newRow("password with quotes and backslashes")
        << ImapSession::Tls::Implicit << QByteArray("a\"b\\c") << QByteArray()
        << QByteArrayList { Greeting, Capability, Capable,
               "C:a2 LOGIN \"sender@example.org\" \"a\\\"b\\\\c\"\r\n",
               "S:a2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n" }
        << ImapSession::Failure::LoginRefused << u"Authentication failed."_s << QStringList();
    // Six Cyrillic letters of two bytes each plus CR LF make 14 bytes. The client must hold them
    // back until the server's +. Of the two line ends it then writes, the first belongs to the
    // password and the second ends the command.
    QTest::newRow("password in Cyrillic goes as a literal")
        << ImapSession::Tls::Implicit << QByteArray("пароль\r\n") << QByteArray()
        << (QByteArrayList { Greeting, Capability, Capable, "C:a2 LOGIN \"sender@example.org\" {14}\r\n",
                "S:+ Ready for literal data\r\n", "C:пароль\r\n\r\n", "S:a2 OK\r\n" }
               + signedIn)
        << ImapSession::Failure::None << QString() << QStringList();
    // The stray a2 OK arrives in one piece with the answer to STARTTLS, before the handshake. Were
    // it kept, it would pass for the answer to the CAPABILITY that goes out as a2 once TLS is up.
    QTest::newRow("STARTTLS; what came in the clear after it is dropped")
        << ImapSession::Tls::StartTls << QByteArray("secret") << QByteArray()
        << QByteArrayList { Greeting, "C:a1 STARTTLS\r\n", "S:a1 OK go\r\na2 OK injected\r\n", "TLS",
               "C:a2 CAPABILITY\r\n", "S:* CAPABILITY IMAP4rev1\r\na2 OK\r\n",
               "C:a3 LOGIN \"sender@example.org\" \"secret\"\r\n" }
        << ImapSession::Failure::None << QString() << QStringList();
    QTest::newRow("STARTTLS refused")
        << ImapSession::Tls::StartTls << QByteArray("secret") << QByteArray()
        << QByteArrayList { Greeting, "C:a1 STARTTLS\r\n", "S:a1 BAD unknown command\r\n" }
        << ImapSession::Failure::NoTls << u"STARTTLS"_s << QStringList();
    // STARTTLS is allowed only before authentication, so a PREAUTH greeting rules it out. The bare
    // C: step demands that the client has written nothing.
    QTest::newRow("PREAUTH before STARTTLS")
        << ImapSession::Tls::StartTls << QByteArray("secret") << QByteArray()
        << QByteArrayList { "S:* PREAUTH welcome\r\n", "C:" } << ImapSession::Failure::NoTls << u"STARTTLS"_s
        << QStringList();
    // The bare C: step shows that no LOGIN, and so no password, went out after the server
    // announced LOGINDISABLED.
    QTest::newRow("LOGINDISABLED in the clear")
        << ImapSession::Tls::None << QByteArray("secret") << QByteArray()
        << QByteArrayList { Greeting, Capability, "S:* CAPABILITY IMAP4rev1 LOGINDISABLED\r\na1 OK\r\n",
               "C:" }
        << ImapSession::Failure::LoginDisabled << u"без шифрования"_s << QStringList();
    // SASL-IR lets the client put the blob on the AUTHENTICATE line and saves a round trip. The
    // next row has no SASL-IR, so there the blob waits for the server's +.
    QTest::newRow("XOAUTH2 with the initial response")
        << ImapSession::Tls::Implicit << QByteArray() << QByteArray("tok")
        << (QByteArrayList { Greeting, Capability,
                "S:* CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2\r\na1 OK\r\n",
                "C:a2 AUTHENTICATE XOAUTH2 " + oauthBlob("tok") + "\r\n", "S:a2 OK\r\n" }
               + signedIn)
        << ImapSession::Failure::None << QString() << QStringList();
    // A second + after the blob carries error details. The client must answer it with an empty
    // line, for only then does the server send the tagged NO that ends the command. XOAUTH2 is
    // used although only AUTH=PLAIN is listed: having a token decides it.
    QTest::newRow("XOAUTH2 after a challenge, refused")
        << ImapSession::Tls::Implicit << QByteArray() << QByteArray("tok")
        << QByteArrayList { Greeting, Capability, Capable, "C:a2 AUTHENTICATE XOAUTH2\r\n", "S:+ \r\n",
               "C:" + oauthBlob("tok") + "\r\n", "S:+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", "C:\r\n",
               "S:a2 NO [AUTHENTICATIONFAILED] no\r\n" }
        << ImapSession::Failure::LoginRefused << u"no"_s << QStringList();
    // Only a1 is outstanding, so a completion tagged a9 breaks the protocol.
    QTest::newRow("answer to a command never sent")
        << ImapSession::Tls::Implicit << QByteArray("secret") << QByteArray()
        << QByteArrayList { Greeting, Capability, "S:a9 OK\r\n" } << ImapSession::Failure::Protocol
        << u"которой не было"_s << QStringList();
    // Here BYE comes while CAPABILITY is still open and counts as a failure. In the first row it
    // follows LOGOUT and does not.
    QTest::newRow("server says BYE") << ImapSession::Tls::Implicit << QByteArray("secret") << QByteArray()
                                     << QByteArrayList { Greeting, Capability, "S:* BYE shutting down\r\n" }
                                     << ImapSession::Failure::Closed << u"shutting down"_s << QStringList();
    QTest::newRow("INBOX refused") << ImapSession::Tls::Implicit << QByteArray("secret") << QByteArray()
                                   << QByteArrayList { Greeting, Capability, Capable, login, "S:a2 OK\r\n",
                                          Examine, "S:a3 NO no mailbox\r\n" }
                                   << ImapSession::Failure::Refused << u"no mailbox"_s << QStringList();
}

void TestImapSession::script()
{
    QFETCH(ImapSession::Tls, tls);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, token);
    QFETCH(QByteArrayList, script);
    QFETCH(ImapSession::Failure, failure);
    QFETCH(QString, failureText);
    QFETCH(QStringList, messages);

    // Each pass starts a new session, since tags and state carry on through a conversation. How
    // the server's bytes are cut must not change the outcome.
    for (const bool byteByByte : { false, true }) {
        ImapSession session(tls, "sender@example.org", password, token, QDate(2026, 12, 1));
        QStringList got;
        for (const QByteArray &step : script) {
            // The session must be asking for the handshake at exactly this step; tlsStarted then
            // stands in for a finished one.
            if (step == "TLS") {
                QCOMPARE(session.need(), ImapSession::Need::TlsHandshake);
                session.tlsStarted();
            } else if (step.startsWith("C:")) {
                // The whole output since the last C: step must match, not just its beginning.
                // Output after the last C: step is not compared, so a script that expects silence
                // has to end with a bare C:.
                QCOMPARE(session.takeOutput(), step.mid(2));
            } else if (byteByByte) {
                for (char c : step.mid(2))
                    session.receive(QByteArrayView(&c, 1));
            } else {
                session.receive(step.mid(2));
            }
            // Messages are collected after every step, so got holds them in the order the session
            // released them, whichever step completed them.
            for (const ImapMessage &message : session.takeMessages())
                got << QString::number(message.uid) + u'|' + message.arrived.toString(Qt::ISODate) + u'|'
                        + QString::fromUtf8(message.raw);
        }
        QCOMPARE(session.failure(), failure);
        QVERIFY2(session.failureText().contains(failureText), qPrintable(session.failureText()));
        // The password must not leak into a text meant for display. The empty one of the token
        // rows is skipped, because any text contains the empty string.
        if (!password.isEmpty())
            QVERIFY(!session.failureText().contains(QString::fromUtf8(password)));
        QCOMPARE(got, messages);
        // Checked for failures only: several successful scripts stop in mid-conversation, for
        // example right after the search goes out.
        if (failure != ImapSession::Failure::None)
            QVERIFY(session.isOver());
    }
}

// One part means a quoted string. Two parts mean a literal: the marker with the length, then the
// bytes, which may be sent only after the server's go-ahead.
void TestImapSession::astring_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("parts");
    QTest::newRow("plain") << QByteArray("user") << QByteArrayList { "\"user\"" };
    QTest::newRow("empty") << QByteArray() << QByteArrayList { "\"\"" };
    // Only the quote and the backslash are escaped. A brace inside quotes stays as it is and
    // announces no literal.
    QTest::newRow("quote, backslash, space, brace")
        << QByteArray("a\" \\{5}") << QByteArrayList { "\"a\\\" \\\\{5}\"" };
    QTest::newRow("line end") << QByteArray("a\r\nb") << QByteArrayList { "{4}", "a\r\nb" };
    // The length counts bytes, not letters: four Cyrillic letters give {8}.
    QTest::newRow("UTF-8") << QByteArray("ключ") << QByteArrayList { "{8}", "ключ" };
}

void TestImapSession::astring()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, parts);
    QCOMPARE(ImapSession::astring(text), parts);
}

void TestImapSession::internalDate_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("utc");
    // The offset is subtracted to get UTC: 02:44:25 at -0700 is 09:44:25.
    QTest::newRow("east") << QByteArray("17-Jul-1996 02:44:25 -0700") << u"1996-07-17T09:44:25Z"_s;
    // Day numbers below ten may come padded with a space. Taking 1:30 from 00:30 also crosses
    // midnight, back into January.
    QTest::newRow("space-padded day")
        << QByteArray(" 1-Feb-2026 00:30:00 +0130") << u"2026-01-31T23:00:00Z"_s;
    // Without a zone the moment is unknown, so the result is an invalid date, which toString turns
    // into an empty string. The bad month and bad day below end the same way.
    QTest::newRow("no zone") << QByteArray("1-Feb-2026 00:30:00") << QString();
    QTest::newRow("bad month") << QByteArray("1-Foo-2026 00:30:00 +0000") << QString();
    QTest::newRow("bad day") << QByteArray("31-Feb-2026 00:30:00 +0000") << QString();
}

void TestImapSession::internalDate()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, utc);
    QCOMPARE(ImapSession::internalDate(text).toString(Qt::ISODate), utc);
}

QTEST_GUILESS_MAIN(TestImapSession)
#include "TestImapSession.moc"
