// SPDX-License-Identifier: GPL-3.0-or-later
#include "DotStuffer.h"
#include "SmtpConversation.h"
#include "SmtpReplyReader.h"

#include <QMessageAuthenticationCode>
#include <QTest>

using Failure = SmtpConversation::Failure;
using Step = SmtpConversation::Step;
using Tls = SmtpConversation::Tls;
// Plays scripted SMTP dialogues against an SmtpConversation and checks the bytes it writes, what
// it asks for and how it ends. A data row gives the turns and the expected outcome; conversation()
// builds the envelope and the login from it, play() feeds server bytes in and compares the
// client's output turn by turn, and the final state is compared last. No socket takes part, since
// the conversation takes bytes through receive() and hands them out through takeOutput(). Smaller
// tests cover the CRAM-MD5 answer, the enhanced status code of a reply read by SmtpReplyReader,
// and the line ends and dots that DotStuffer puts out.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Tls)

namespace {

// A conversation as a script of turns:
//   "S:bytes"  the server sends bytes ("\n" in them is sent as it is)
//   "C:bytes"  the client has written exactly these bytes since the last turn
//   "TLS"      the client must start TLS now; the handshake then succeeds
//   "LETTER"   the client must send the letter now; it then does
struct Script
{
    // Played strictly in order. Two "S:" turns in a row are two separate reads, which is how a row
    // splits a reply in the middle.
    QList<QByteArray> turns;
};

// The turn prefix is part of the constant, so it can stand directly in a list of turns. Rows that
// test the greeting itself spell out their own.
const QByteArray Greeting = "S:220 mx.example ESMTP\r\n";
// The name must match the one conversation() passes to the constructor, or nearly all scripts fail
// at this turn.
const QByteArray Ehlo = "C:EHLO client.test\r\n";

SmtpConversation::Envelope envelope(qint64 size = 1000, int recipients = 1)
{
    SmtpConversation::Envelope e;
    e.from = "<from@example.test>";
    for (int i = 0; i < recipients; ++i)
        e.recipients.append("<rcpt" + QByteArray::number(i) + "@example.test>");
    // Only a number here, with no letter behind it. It shows up as SIZE=1000 in MAIL FROM when the
    // server has announced SIZE, and it is what the announced limit is compared with.
    e.size = size;
    return e;
}

} // namespace

class TestSmtpConversation : public QObject
{
    Q_OBJECT

    // Plays the script; the failure names the turn that went wrong.
    static void play(SmtpConversation &c, const QList<QByteArray> &turns)
    {
        for (qsizetype i = 0; i < turns.size(); ++i) {
            const QByteArray &turn = turns.at(i);
            // Built before the turn is played, so each check below can name it. The cut at 60
            // bytes keeps turns of thousands of bytes out of the failure message.
            const QByteArray where = "turn " + QByteArray::number(i) + ": " + turn.left(60);
            if (turn.startsWith("S:")) {
                // What the client writes in answer is not looked at here. It stays in the
                // conversation until the next "C:" turn takes it, or until the check after the
                // loop finds it left over.
                c.receive(turn.mid(2));
            } else if (turn.startsWith("C:")) {
                // Takes all pending output at once and compares it whole, so commands that are
                // pipelined must stand together in one "C:" turn, and one byte too many fails as
                // surely as one missing.
                QVERIFY2(c.takeOutput() == turn.mid(2), where.constData());
            } else if (turn == "TLS") {
                // The need is checked before the handshake is reported, so a conversation that
                // would go on without TLS fails here instead of being pushed ahead by
                // tlsStarted().
                QVERIFY2(c.need() == SmtpConversation::Need::TlsHandshake, where.constData());
                c.tlsStarted();
            } else if (turn == "LETTER") {
                // The letter's own bytes never pass through the script. The conversation only says
                // that it is time for them and is then told that they have gone out.
                QVERIFY2(c.need() == SmtpConversation::Need::Letter, where.constData());
                c.letterWritten();
            } else {
                // A mistyped turn is a mistake in the script. Failing on it keeps a row from
                // passing with a step silently left out.
                QFAIL(where.constData());
            }
        }
        // Catches commands sent after the last expected turn. For rows that end without "C:QUIT"
        // this is also the proof that the client wrote nothing more, for example after a malformed
        // reply.
        QVERIFY2(c.takeOutput().isEmpty(), "the client wrote more than the script says");
    }

private slots:
    void conversation_data()
    {
        QTest::addColumn<Tls>("tls");
        QTest::addColumn<QByteArray>("login"); // "password" or "bearer", or empty
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("smtpUtf8");
        QTest::addColumn<QList<QByteArray>>("turns");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<Failure>("failure");
        // Compared only when a failure is expected. Rows that deliver put Step::Greeting and code
        // 0 here and in the next column just to fill them.
        QTest::addColumn<Step>("step");
        // The code of the reply behind the failure, such as 550 for a refused recipient. It is 0
        // where the client gave up by itself, as with a letter over the limit, or where no reply
        // could be read.
        QTest::addColumn<int>("code");

        // The length must be given because the text holds NUL bytes: 1 + 4 + 1 + 6 = 12. Without
        // it QByteArray would stop at the leading NUL and the expected login would be empty.
        const QByteArray plainLogin = "AUTH PLAIN " + QByteArray("\0user\0secret", 12).toBase64() + "\r\n";
        // Begins with the server's answer to MAIL FROM, so the list it is appended to must end
        // with the MAIL FROM turn. It fits only servers that do not offer PIPELINING, as each
        // command waits for the reply to the one before.
        const QList<QByteArray> envelopeOneByOne { "S:250 ok\r\n", "C:RCPT TO:<rcpt0@example.test>\r\n",
            "S:250 ok\r\n", "C:DATA\r\n", "S:354 go ahead\r\n", "LETTER", "S:250 2.0.0 queued\r\n",
            "C:QUIT\r\n" };

        // The server does not list PIPELINING, so each command waits for its reply. 8BITMIME is
        // listed, yet MAIL FROM is expected without a parameter for it.
        QTest::newRow("plain, one step at a time")
            << Tls::None << QByteArray() << qint64(1000) << false
            << (QList<QByteArray> { Greeting, Ehlo, "S:250-mx.example\r\n250 8BITMIME\r\n",
                    "C:MAIL FROM:<from@example.test>\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // Replies split anywhere, line ends of LF alone, several replies in one read.
        QTest::newRow("replies split and joined")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { "S:22", "S:0 hi\n", Ehlo, "S:250-mx\r", "S:\n250 HELP\r\n",
                   "C:MAIL FROM:<from@example.test>\r\n", "S:250 ok\r\n",
                   "C:RCPT TO:<rcpt0@example.test>\r\n", "S:250 ok\n", "C:DATA\r\n", "S:354 go\r\n", "LETTER",
                   "S:250 ok\r\n", "C:QUIT\r\n" }
            << true << Failure::None << Step::Greeting << 0;
        // MAIL, RCPT and DATA leave in one write, and their three replies come back in one read,
        // to be matched to the commands in order. The size of 1000 is within the limit of 5000, so
        // it is declared and the letter goes ahead.
        QTest::newRow("pipelining, SIZE announced")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250-PIPELINING\r\n250 SIZE 5000\r\n",
                   "C:MAIL FROM:<from@example.test> SIZE=1000\r\nRCPT TO:<rcpt0@example.test>\r\nDATA\r\n",
                   "S:250 ok\r\n250 ok\r\n354 go\r\n", "LETTER", "S:250 ok\r\n", "C:QUIT\r\n" }
            << true << Failure::None << Step::Greeting << 0;
        // The first refusal is the one reported: 550 for the recipient, not the 554 that follows
        // for DATA. As DATA was refused too, there is no letter to end and QUIT comes next.
        QTest::newRow("pipelining, recipient refused, DATA refused too")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 PIPELINING\r\n",
                   "C:MAIL FROM:<from@example.test>\r\nRCPT TO:<rcpt0@example.test>\r\nDATA\r\n",
                   "S:250 ok\r\n550 5.1.1 no such user\r\n554 no valid recipients\r\n", "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Recipient << 550;
        // RFC 2920: DATA began all the same; an empty letter ends it at once.
        QTest::newRow("pipelining, recipient refused, DATA accepted")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 PIPELINING\r\n",
                   "C:MAIL FROM:<from@example.test>\r\nRCPT TO:<rcpt0@example.test>\r\nDATA\r\n",
                   "S:250 ok\r\n550 5.1.1 no such user\r\n354 go\r\n", "C:.\r\n", "S:554 no recipients\r\n",
                   "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Recipient << 550;
        // 6000 is over the announced 5000, so the client gives up before MAIL FROM and only says
        // QUIT. The code is 0 because the server has refused nothing.
        QTest::newRow("letter larger than SIZE")
            << Tls::None << QByteArray() << qint64(6000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 SIZE 5000\r\n", "C:QUIT\r\n" } << false
            << Failure::TooBig << Step::Mail << 0;
        // SIZE without a number sets no limit to compare with, but it still means that the server
        // understands the parameter, so SIZE=6000 is sent and the letter goes out.
        QTest::newRow("SIZE without a limit")
            << Tls::None << QByteArray() << qint64(6000) << false
            << (QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 SIZE\r\n",
                    "C:MAIL FROM:<from@example.test> SIZE=6000\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // A refused EHLO is no failure by itself. The client falls back to HELO, whose reply lists
        // no extensions, so MAIL FROM goes out bare and the commands go one at a time.
        QTest::newRow("EHLO refused, HELO taken")
            << Tls::None << QByteArray() << qint64(1000) << false
            << (QList<QByteArray> { Greeting, Ehlo, "S:502 no EHLO here\r\n", "C:HELO client.test\r\n",
                    "S:250 hello\r\n", "C:MAIL FROM:<from@example.test>\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // A refusal of two lines counts as one reply with the code 554. The client answers with
        // QUIT and does not send EHLO first.
        QTest::newRow("greeting refused")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { "S:554-go away\r\n554 5.7.1 really\r\n", "C:QUIT\r\n" } << false
            << Failure::Refused << Step::Greeting << 554;
        // Without PIPELINING nothing has been sent ahead, so the refusal of MAIL FROM stops the
        // client before RCPT TO.
        QTest::newRow("sender refused")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250 mx\r\n", "C:MAIL FROM:<from@example.test>\r\n",
                   "S:553 5.7.1 sender rejected\r\n", "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Mail << 553;
        // Writing the whole letter does not make it delivered. The reply that follows decides, and
        // here it is a 451, reported for the step Letter.
        QTest::newRow("letter refused")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250 mx\r\n", "C:MAIL FROM:<from@example.test>\r\n",
                   "S:250 ok\r\n", "C:RCPT TO:<rcpt0@example.test>\r\n", "S:250 ok\r\n", "C:DATA\r\n",
                   "S:354 go\r\n", "LETTER", "S:451 4.3.0 try later\r\n", "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Letter << 451;
        // A reply while the letter is still going out refuses it.
        QTest::newRow("answer in the middle of the letter")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250 mx\r\n", "C:MAIL FROM:<from@example.test>\r\n",
                   "S:250 ok\r\n", "C:RCPT TO:<rcpt0@example.test>\r\n", "S:250 ok\r\n", "C:DATA\r\n",
                   "S:354 go\r\n", "S:552 too much\r\n", "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Letter << 552;
        // EHLO is sent again once TLS is up, and only the second list of mechanisms counts. Inside
        // TLS the client picks PLAIN although CRAM-MD5 is offered as well, the reverse of its
        // choice in the clear further down. No login is written before the handshake.
        QTest::newRow("STARTTLS, then PLAIN inside TLS")
            << Tls::Require << QByteArray("password") << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250-STARTTLS\r\n250 AUTH CRAM-MD5\r\n",
                   "C:STARTTLS\r\n", "S:220 go ahead\r\n", "TLS", Ehlo,
                   "S:250-mx\r\n250 AUTH PLAIN LOGIN CRAM-MD5\r\n", "C:" + plainLogin, "S:235 ok\r\n",
                   "C:MAIL FROM:<from@example.test>\r\n", "S:250 ok\r\n",
                   "C:RCPT TO:<rcpt0@example.test>\r\n", "S:250 ok\r\n", "C:DATA\r\n", "S:354 go\r\n",
                   "LETTER", "S:250 ok\r\n", "C:QUIT\r\n" }
            << true << Failure::None << Step::Greeting << 0;
        // Bytes the server slips in after its 220 must not pass for replies inside TLS.
        QTest::newRow("reply injected after STARTTLS's 220")
            << Tls::Require << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 STARTTLS\r\n", "C:STARTTLS\r\n",
                   "S:220 go ahead\r\n250 fake\r\n" }
            << false << Failure::Malformed << Step::StartTls << 250;
        // PLAIN is on offer, but with Tls::Require the missing STARTTLS ends the conversation
        // first, so the password is not sent in the clear. The step is still Hello, since no
        // STARTTLS was written.
        QTest::newRow("STARTTLS required, not offered")
            << Tls::Require << QByteArray("password") << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 AUTH PLAIN\r\n", "C:QUIT\r\n" } << false
            << Failure::NoStartTls << Step::Hello << 0;
        // With Tls::Try a 454 is no failure. The session goes on as it was, without a second EHLO,
        // because no handshake has taken place.
        QTest::newRow("STARTTLS tried, refused, plain goes on")
            << Tls::Try << QByteArray() << qint64(1000) << false
            << (QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 STARTTLS\r\n", "C:STARTTLS\r\n",
                    "S:454 TLS not available\r\n", "C:MAIL FROM:<from@example.test>\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // The same 454 as in the row before. Under Tls::Require it ends the conversation, and the
        // failure carries the server's code.
        QTest::newRow("STARTTLS required, refused")
            << Tls::Require << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 STARTTLS\r\n", "C:STARTTLS\r\n",
                   "S:454 TLS not available\r\n", "C:QUIT\r\n" }
            << false << Failure::Refused << Step::StartTls << 454;
        // The older spelling "AUTH=LOGIN" must be understood as well. Under Tls::Implicit the
        // script has neither STARTTLS nor a TLS turn. The name and the password go out in base64,
        // each only after its own 334.
        QTest::newRow("LOGIN") << Tls::Implicit << QByteArray("password") << qint64(1000) << false
                               << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 AUTH=LOGIN\r\n",
                                      "C:AUTH LOGIN\r\n", "S:334 VXNlcm5hbWU6\r\n", "C:dXNlcg==\r\n",
                                      "S:334 UGFzc3dvcmQ6\r\n", "C:c2VjcmV0\r\n",
                                      "S:535 5.7.8 bad credentials\r\n", "C:QUIT\r\n" }
                               << false << Failure::Refused << Step::Auth << 535;
        // RFC 2195's own example: the digest of the challenge under the secret.
        const QByteArray challenge = "<1896.697170952@postoffice.example.net>";
        // The digest is taken over the challenge itself, not over the base64 form in which it
        // travels. The user name, a blank and the digest in hex are then encoded together as one
        // line.
        const QByteArray cramAnswer = QByteArray(
            "user " + QMessageAuthenticationCode::hash(challenge, "secret", QCryptographicHash::Md5).toHex())
                                          .toBase64();
        // In the clear, the mechanism that keeps the password off the wire.
        QTest::newRow("CRAM-MD5 first in the clear")
            << Tls::None << QByteArray("password") << qint64(1000) << false
            << (QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 AUTH PLAIN CRAM-MD5\r\n",
                    "C:AUTH CRAM-MD5\r\n", "S:334 " + challenge.toBase64() + "\r\n",
                    "C:" + cramAnswer + "\r\n", "S:235 ok\r\n", "C:MAIL FROM:<from@example.test>\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // With a login given and no mechanism in common, the client stops. It does not try to send
        // the letter without logging in.
        QTest::newRow("no mechanism that fits")
            << Tls::Implicit << QByteArray("password") << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 AUTH GSSAPI\r\n", "C:QUIT\r\n" } << false
            << Failure::NoAuthMechanism << Step::Auth << 0;
        // On a bad token the server first sends its error as a 334 challenge, and the empty line
        // is what brings the final 535. The literal is split after \x01 because the "a" of "auth"
        // is a hex digit and would otherwise become part of the escape.
        QTest::newRow("XOAUTH2 refused, the error read out")
            << Tls::Implicit << QByteArray("bearer") << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 AUTH PLAIN XOAUTH2\r\n",
                   "C:AUTH XOAUTH2 "
                       + QByteArray("user=user\x01"
                                    "auth=Bearer token\x01\x01")
                             .toBase64()
                       + "\r\n",
                   "S:334 eyJzdGF0dXMiOiI0MDEifQ==\r\n", "C:\r\n", "S:535 5.7.8 token expired\r\n",
                   "C:QUIT\r\n" }
            << false << Failure::Refused << Step::Auth << 535;
        // The envelope needs SMTPUTF8 and the server does not list it, so the client stops before
        // MAIL FROM with no reply code to report.
        QTest::newRow("SMTPUTF8 needed, not offered")
            << Tls::None << QByteArray() << qint64(1000) << true
            << QList<QByteArray> { Greeting, Ehlo, "S:250 mx\r\n", "C:QUIT\r\n" } << false
            << Failure::NoSmtpUtf8 << Step::Mail << 0;
        // The keyword is added to MAIL FROM only when the envelope needs it. The other rows leave
        // needsSmtpUtf8 false and expect none.
        QTest::newRow("SMTPUTF8 needed and offered")
            << Tls::None << QByteArray() << qint64(1000) << true
            << (QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n250 SMTPUTF8\r\n",
                    "C:MAIL FROM:<from@example.test> SMTPUTF8\r\n" }
                   + envelopeOneByOne)
            << true << Failure::None << Step::Greeting << 0;
        // The first line has no reply code at its start, so it is no SMTP server that answers. The
        // client does not even say QUIT, which the last check in play() confirms.
        QTest::newRow("not a reply") << Tls::None << QByteArray() << qint64(1000) << false
                                     << QList<QByteArray> { "S:HTTP/1.1 400 Bad Request\r\n" } << false
                                     << Failure::Malformed << Step::Greeting << 0;
        // The lines of one reply must share one code. 250 followed by 251 cannot be trusted to be
        // either, so the reply is malformed and nothing more is written.
        QTest::newRow("codes differ within a reply")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:250-mx\r\n251 SIZE\r\n" } << false << Failure::Malformed
            << Step::Hello << 0;
        // After the second read 604 + 600 = 1204 bytes have come without a line end. The reader
        // has to give up on an unfinished line, or a server could make it grow for ever.
        QTest::newRow("one endless line")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { "S:220 " + QByteArray(600, 'x'), "S:" + QByteArray(600, 'x') } << false
            << Failure::ReplyTooLong << Step::Greeting << 0;
        // Each line is short and valid, but all 2000 are continuation lines, 14000 bytes in total,
        // and the closing "250 " never comes. A limit on the single line would not stop this; the
        // reply as a whole needs one.
        QTest::newRow("endless lines of one reply")
            << Tls::None << QByteArray() << qint64(1000) << false
            << QList<QByteArray> { Greeting, Ehlo, "S:" + QByteArray("250-x\r\n").repeated(2000) } << false
            << Failure::ReplyTooLong << Step::Hello << 0;
    }
    void conversation()
    {
        QFETCH(Tls, tls);
        QFETCH(QByteArray, login);
        QFETCH(qint64, size);
        QFETCH(bool, smtpUtf8);
        QFETCH(QList<QByteArray>, turns);
        QFETCH(bool, delivered);
        QFETCH(Failure, failure);
        QFETCH(Step, step);
        QFETCH(int, code);

        // Stays without a value when the column is empty. The conversation then goes from EHLO
        // straight to MAIL FROM, even if the server offers AUTH.
        std::optional<SaslLogin> sasl;
        if (login == "password")
            sasl = SaslLogin::password("user", "secret");
        else if (login == "bearer")
            sasl = SaslLogin::bearer("user", "token", "mx.example", 587);
        SmtpConversation::Envelope e = envelope(size);
        e.needsSmtpUtf8 = smtpUtf8;
        // Tls and the login together decide the path after EHLO: STARTTLS first, AUTH next, then
        // the envelope. The name is the one that the Ehlo turn expects.
        SmtpConversation c("client.test", tls, sasl, e);
        play(c, turns);
        // The check macros in play() return only from play(). Without this test the comparisons
        // below would run on a conversation that stopped halfway and bury the real message under
        // others.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(c.isDelivered(), delivered);
        QCOMPARE(c.failure(), failure);
        // A conversation that failed must also be over, so that its caller does not wait for more.
        // Step and code are compared only here, as delivered rows hold mere fillers for them.
        if (failure != Failure::None) {
            QVERIFY(c.isOver());
            QCOMPARE(c.step(), step);
            QCOMPARE(c.refusal().code, code);
        }
    }

    // RFC 2195's example exchange, byte for byte.
    void cramMd5Answer()
    {
        const SaslLogin login = SaslLogin::password("tim", "tanstaaftanstaaf");
        // The challenge is handed over in base64, the way it follows a 334 on the wire, and
        // answer() returns base64 too. Hence the expected text is compared after decoding.
        const QByteArray challenge = QByteArray("<1896.697170952@postoffice.reston.mci.net>").toBase64();
        QCOMPARE(QByteArray::fromBase64(login.answer(SaslLogin::Mechanism::CramMd5, 0, challenge)),
            QByteArray("tim b913a602c7eda7a495b4e6e7334d3890"));
    }

    void enhancedCode_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("enhanced");
        QTest::newRow("given") << QByteArray("550 5.1.1 No such user\r\n") << QByteArray("5.1.1");
        QTest::newRow("none") << QByteArray("550 No such user\r\n") << QByteArray();
        // The first digit of the enhanced code has to match that of the reply code. 4.1.1 after
        // 550 contradicts itself, so no enhanced code is given.
        QTest::newRow("class disagrees") << QByteArray("550 4.1.1 odd\r\n") << QByteArray();
        // When the lines of a reply disagree, the last one wins: 4.3.0, not 4.7.0.
        QTest::newRow("last line") << QByteArray("451-4.7.0 first\r\n451 4.3.0 last\r\n")
                                   << QByteArray("4.3.0");
    }
    void enhancedCode()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, enhanced);
        SmtpReplyReader reader;
        QVERIFY(reader.feed(reply));
        const QList<SmtpReply> replies = reader.takeReplies();
        // The row with two lines must also come out as a single reply, since the hyphen after 451
        // marks the first line as continued.
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().enhancedCode(), enhanced);
    }

    // Whatever the letter's line ends, every line leaves with CRLF, no line
    // reads as its end, and the server's unstuffing gives the letter back
    // with CRLF line ends; pieces cut anywhere give the same bytes.
    void dotStuffing_data()
    {
        QTest::addColumn<QByteArray>("letter");
        // The full output, with the closing ".\r\n" that end() adds.
        QTest::addColumn<QByteArray>("wire");
        // Only a dot at the start of a line is doubled, so "c." stays as it is. The letter ends
        // with CRLF already, so the closing dot follows without an empty line in between.
        QTest::newRow("CRLF, leading dots")
            << QByteArray(".a\r\n..b\r\nc.\r\n.\r\n") << QByteArray("..a\r\n...b\r\nc.\r\n..\r\n.\r\n");
        // A bare LF ends a line too, so the dot after it stands at a line start and has to be
        // doubled. The unfinished last line "b" gets its CRLF before the closing dot.
        QTest::newRow("bare LF before a lone dot")
            << QByteArray("a\n.\r\nb") << QByteArray("a\r\n..\r\nb\r\n.\r\n");
        // The last CR is also the last byte, so only end() can tell that no LF follows. It must
        // still come out as exactly one CRLF.
        QTest::newRow("bare CR before a dot") << QByteArray("a\r.b\r") << QByteArray("a\r\n..b\r\n.\r\n");
        // LF and then CR are two line ends, not one pair, so an empty line appears between "a" and
        // the dot.
        QTest::newRow("LF CR mixed") << QByteArray("a\n\r.\n") << QByteArray("a\r\n\r\n..\r\n.\r\n");
        // The first CR stands alone and the second belongs to the LF: two line ends, not three.
        QTest::newRow("CR before CRLF") << QByteArray("a\r\r\n.b") << QByteArray("a\r\n\r\n..b\r\n.\r\n");
        QTest::newRow("dot at the very start") << QByteArray(".") << QByteArray("..\r\n.\r\n");
        // No line was begun, so no CRLF is put before the closing dot.
        QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
    }
    void dotStuffing()
    {
        QFETCH(QByteArray, letter);
        QFETCH(QByteArray, wire);
        // Tries each cut from 0 to the full length, both included, so the five bytes "a\r.b\r" run
        // six times. Some cuts fall between CR and LF or between a line end and its dot, where the
        // stuffer has to remember the last byte from one call to the next.
        for (qsizetype cut = 0; cut <= letter.size(); ++cut) {
            DotStuffer stuffer;
            QByteArray out;
            stuffer.append(QByteArrayView(letter).first(cut), out);
            stuffer.append(QByteArrayView(letter).sliced(cut), out);
            out += stuffer.end();
            QCOMPARE(out, wire);
            // Counts the letter's bytes, not those on the wire: for the letter "." it is 1, while
            // 7 bytes go out.
            QCOMPARE(stuffer.taken(), letter.size());
        }
    }
};

// A core application is enough, as nothing here needs a window. The .moc file has to be included
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSmtpConversation)
#include "TestSmtpConversation.moc"
