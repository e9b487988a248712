// SPDX-License-Identifier: GPL-3.0-or-later
#include "DovecotTestServer.h"
#include "OAuthTestProvider.h"
#include "ParsedLetter.h"
#include "PostfixTestServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Dovecot learns these passwords in initTestCase, and the tests paste them unescaped into quoted
// IMAP LOGIN strings, so they must hold no double quote or backslash.
const QString senderPassword = u"sender-secret"_s;
const QString annaPassword = u"anna-secret"_s;
// Written in Cyrillic, so comparing it through decodedHeader also covers the encoding of a
// non-ASCII header, both in the delivered letter and in the copy a bounce returns.
const QString subject = u"Проверка возвратов"_s;

// Just enough IMAP to show the server is usable: one command at a time,
// literals read whole, every wait bounded.
class ImapExchange
{
public:
    // Plain and StartTls use the first port given to open(), ImplicitTls the second. The data rows
    // carry these values as int and cast them back.
    enum Security { Plain, StartTls, ImplicitTls };

    // Connects and reads the greeting, but does not log in. With ImplicitTls the handshake comes
    // before the greeting; with StartTls the greeting arrives in plain text and the handshake
    // follows the STARTTLS command.
    bool open(quint16 port, quint16 tlsPort, Security security, const QString &caFile)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This replaces the default certificate authorities, so the handshake succeeds only for a
        // chain that leads to caFile. It has to be set before the connection starts encrypting.
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        m_socket.setSslConfiguration(tls);
        // The name the server certificate must carry. The connection goes to an IP address, so the
        // certificate has to be issued for that address.
        m_socket.setPeerVerifyName(u"127.0.0.1"_s);
        if (security == ImplicitTls) {
            m_socket.connectToHostEncrypted(u"127.0.0.1"_s, tlsPort);
            if (!m_socket.waitForEncrypted(10000))
                return fail(u"no TLS: "_s + m_socket.errorString());
        } else {
            m_socket.connectToHost(u"127.0.0.1"_s, port);
            if (!m_socket.waitForConnected(10000))
                return fail(u"no connection: "_s + m_socket.errorString());
        }
        if (!readLine().startsWith("* OK"))
            return fail(u"no greeting"_s);
        if (security == StartTls) {
            // After OK the next bytes on the wire must be the TLS handshake, so no other command
            // may go out in between. The server sends no second greeting once encryption is up,
            // which is why open() returns without another readLine().
            if (!command("STARTTLS").startsWith("OK"))
                return false;
            m_socket.startClientEncryption();
            if (!m_socket.waitForEncrypted(10000))
                return fail(u"no TLS after STARTTLS: "_s + m_socket.errorString());
        }
        return true;
    }

    // Sends one tagged command; the tagged answer's status and text ("OK
    // ..."), every untagged line before it in *untagged.
    QByteArray command(const QByteArray &text, QByteArray *untagged = nullptr)
    {
        // The counter lives as long as the object, so each command on a connection gets its own
        // tag. The first one sends "t1 LOGIN ..." and an answer "t1 OK Logged in" comes back to
        // the caller as "OK Logged in".
        const QByteArray tag = "t" + QByteArray::number(++m_tag);
        m_socket.write(tag + ' ' + text + "\r\n");
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // Even a blank line from the server would hold "\r\n", so an empty result means that
            // time ran out or the connection closed. The caller then gets an empty answer, which
            // fails a startsWith("OK") check like a refusal does.
            const QByteArray line = readLine();
            if (line.isEmpty())
                break;
            // The space belongs to the comparison: without it the tag "t1" would also match a line
            // that starts with "t10".
            if (line.startsWith(tag + ' '))
                return line.mid(tag.size() + 1).trimmed();
            // A failed SASL login sends its reason as a challenge first.
            if (line.startsWith('+'))
                m_socket.write("\r\n");
            else if (untagged)
                *untagged += line;
        }
        return {};
    }

    QString error() const { return m_error; }
    QSslCertificate peerCertificate() const { return m_socket.peerCertificate(); }

private:
    // One response line, a literal ("{n}" at its end) and its rest included.
    QByteArray readLine()
    {
        QByteArray line;
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // waitForReadyRead() waits for new bytes, so it is asked only when no whole line is
            // buffered yet. On a timeout or a closed connection the caller gets what was collected
            // so far, possibly nothing.
            if (!m_socket.canReadLine() && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                return line;
            // Data came, but not yet up to a line end; go round again with the time that is left.
            if (!m_socket.canReadLine())
                continue;
            line += m_socket.readLine();
            // A line ending in "{120}" announces 120 raw bytes, after which the response goes on.
            // Those bytes are appended and the outer loop reads the rest, such as ")\r\n"; if that
            // ends in another literal, the same step repeats. Latin-1 turns each byte into one
            // character, so no byte value can upset the match.
            static const QRegularExpression literal(u"\\{(\\d+)\\}\r\n$"_s);
            const auto match = literal.match(QString::fromLatin1(line));
            if (!match.hasMatch())
                return line;
            qint64 size = match.captured(1).toLongLong();
            // The literal is counted in bytes, not lines, because it may hold line ends of its
            // own. read() can return less than asked, so the size shrinks by what really came.
            while (size > 0 && !deadline.hasExpired()) {
                if (m_socket.bytesAvailable() == 0
                    && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                    return line;
                const QByteArray chunk = m_socket.read(size);
                line += chunk;
                size -= chunk.size();
            }
        }
        return line;
    }

    // Returns false so that open() can record the reason and leave in one statement.
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QSslSocket m_socket;
    int m_tag = 0;
    QString m_error;
};

// The end of a server's log, for a failure message.
QString lastLines(const QString &log)
{
    // A log with 100 line ends splits into 101 pieces and mid(88) keeps 13: the last twelve lines
    // and the empty piece after the final line end. A log with fewer than twelve line ends is
    // clamped to 0 and shown whole.
    return log.split(u'\n').mid(qMax(0, int(log.count(u'\n')) - 12)).join(u'\n');
}

// The initial response of the XOAUTH2 mechanism, in Base64 so that it fits on the AUTHENTICATE
// line; the fields are separated by the byte 0x01.
QByteArray xoauth2(const QString &user, const QString &token)
{
    // The literal is cut after "\x01" on purpose: a hex escape takes every hex digit that follows,
    // so "\x01auth" would swallow the "a" and yield the byte 0x1a.
    return ("user=" + user.toUtf8()
        + "\x01"
          "auth=Bearer "
        + token.toUtf8() + "\x01\x01")
        .toBase64();
}

} // namespace

// The private Postfix and Dovecot the tests of bounces and replies rely on,
// proved through the product: tarnwick-send mails a good address, an unknown
// one and a foreign one to Postfix; the letter lands, a real bounce comes
// back to the sender, nothing is relayed; Dovecot serves the sender's
// mailbox with a password and with an OAuth token over every kind of
// connection.
class TestRealMailServers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration, and the order matters, since mailboxes
    // and the program's home are shared. The checks for exactly one message in the sender's
    // mailbox must come before anything else is mailed there, and
    // nextMailingPassesOverTheSuppressedAddress needs the entry that
    // checkRepliesSuppressesTheBouncedAddress leaves behind.
    void initTestCase();
    void acceptedLetterLandsAndForeignDomainIsRefused();
    void unknownUserBouncesToTheSender();
    void imapServesTheSendersMailbox_data();
    void imapServesTheSendersMailbox();
    void imapRefusesWrongCredentials_data();
    void imapRefusesWrongCredentials();
    void checkRepliesSuppressesTheBouncedAddress_data();
    void checkRepliesSuppressesTheBouncedAddress();
    void nextMailingPassesOverTheSuppressedAddress();
    void unsubscribeLetterSuppressesItsSender();
    void checkRepliesSignsInWithOAuth();

private:
    // Runs tarnwick-send with the test's own home; its exit code, or -1
    // when it did not end within a minute.
    int runSend(const QStringList &arguments, QString *output,
        const QProcessEnvironment &extra = QProcessEnvironment());
    // The fingerprint of the certificate Dovecot shows on its TLS port.
    QString dovecotFingerprint();

    // Holds the letter, the address lists and the home of tarnwick-send. Every run uses the same
    // home, so the suppression list written by one test is what the next one meets.
    QTemporaryDir m_dir;
    PostfixTestServer m_postfix;
    DovecotTestServer m_dovecot;
    OAuthTestProvider m_oauth;
    // The result of the mailing made in initTestCase, kept for the first test to judge. It has the
    // values of runSend, where -1 stands for no normal exit.
    int m_exitCode = -1;
    QString m_output;
};

// Starts the three servers and makes the one mailing whose results the tests examine. If it fails
// or skips, Qt Test runs none of the test functions. Postfix comes first, because the other two
// take the sender's address and the mail directory from it, and the OAuth provider comes before
// Dovecot, which needs its introspection address.
void TestRealMailServers::initTestCase()
{
    QString why;
    // The second check runs only when the first succeeds, so the message names Postfix if both
    // servers are missing.
    if (!PostfixTestServer::canRun(&why) || !DovecotTestServer::canRun(&why)) {
        // CI runs as root with every package: there a missing server fails.
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    QVERIFY(m_dir.isValid());
    PostfixTestServer::Options postfix;
    // The address "ghost" used below is deliberately absent here: it belongs to the served domain
    // but has no mailbox, which is what makes Postfix return a bounce.
    postfix.users = QStringList { u"sender"_s, u"anna"_s };
    QVERIFY2(m_postfix.start(postfix), qPrintable(m_postfix.errorText()));
    OAuthTestProvider::Options oauth;
    // Tokens are issued for the sender, so they can open this mailbox and must be refused for
    // anna's.
    oauth.user = m_postfix.address(u"sender"_s);
    QVERIFY2(m_oauth.start(oauth), qPrintable(m_oauth.errorText()));
    DovecotTestServer::Options dovecot;
    // Dovecot reads the same directory that Postfix delivers into, so a delivered letter shows up
    // over IMAP without any copying.
    dovecot.mailBase = m_postfix.mailBase();
    dovecot.users = { { m_postfix.address(u"sender"_s), senderPassword },
        { m_postfix.address(u"anna"_s), annaPassword } };
    dovecot.introspectionUrl = m_oauth.introspectionUrl();
    QVERIFY2(m_dovecot.start(dovecot), qPrintable(m_dovecot.errorText()));

    // One mailing, as a user sends it: a known user, an unknown user of the
    // server's domain, and an address of a domain the server does not serve.
    const QDir dir(m_dir.path());
    QFile letter(dir.filePath(u"letter.txt"_s));
    QVERIFY(letter.open(QIODevice::WriteOnly));
    letter.write("Здравствуйте!\nЭто письмо проверяет возвраты.\n");
    // Closing flushes the buffered text; the child process opens the file by name and would
    // otherwise find it empty or cut short.
    letter.close();
    QFile list(dir.filePath(u"list.txt"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(m_postfix.address(u"anna"_s).toUtf8() + '\n' + m_postfix.address(u"ghost"_s).toUtf8()
        + "\noutsider@example.com\n");
    list.close();

    // Exit code and output are only stored here. The foreign address makes the run end with 1, so
    // a check for success would be wrong, and a failed check at this point would stop every test
    // instead of one.
    m_exitCode
        = runSend({ u"--letter"_s, letter.fileName(), u"--list"_s, list.fileName(), u"--from"_s,
                      m_postfix.address(u"sender"_s), u"--subject"_s, subject, u"--host"_s, u"127.0.0.1"_s,
                      u"--port"_s, QString::number(m_postfix.port()), u"--security"_s, u"none"_s,
                      u"--pause"_s, u"0"_s, u"--per-hour"_s, u"0"_s, u"--retries"_s, u"0"_s, u"--yes"_s },
            &m_output);
}

// Output is read once the process has ended, so callers see all of it. Each call replaces *output,
// which lets a test reuse one string for several runs.
int TestRealMailServers::runSend(
    const QStringList &arguments, QString *output, const QProcessEnvironment &extra)
{
    const QDir dir(m_dir.path());
    QProcess send;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These directories lie inside the temporary one, so the user's own settings and data are
    // neither read nor changed.
    environment.insert(u"HOME"_s, dir.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"home/config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"home/data"_s));
    // An address that leads to no bus, so the program cannot reach services of the user's desktop
    // session.
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    // Inserted last, so a value from the caller wins over the ones above. The tests hand over the
    // password this way, which keeps it off the command line.
    environment.insert(extra);
    send.setProcessEnvironment(environment);
    // Errors and normal output arrive in one stream, so the tests can look for a message without
    // knowing which of the two carried it.
    send.setProcessChannelMode(QProcess::MergedChannels);
    send.setWorkingDirectory(m_dir.path());
    send.start(QStringLiteral(TARNWICK_SEND), arguments);
    if (!send.waitForFinished(60000)) {
        send.kill();
        send.waitForFinished(5000);
    }
    *output = QString::fromUtf8(send.readAll());
    // A process killed after the timeout, or one that crashed by itself, does not count as a
    // normal exit and gives -1, a value no real exit code takes.
    return send.exitStatus() == QProcess::NormalExit ? send.exitCode() : -1;
}

// The certificate is known as soon as the handshake is done, so no login is needed. The result is
// the SHA-256 digest as 64 lowercase hex digits, or an empty string if the connection failed,
// which the caller has to check.
QString TestRealMailServers::dovecotFingerprint()
{
    ImapExchange imap;
    if (!imap.open(
            m_dovecot.port(), m_dovecot.tlsPort(), ImapExchange::ImplicitTls, m_dovecot.caCertificate()))
        return {};
    return QString::fromLatin1(imap.peerCertificate().digest(QCryptographicHash::Sha256).toHex());
}

void TestRealMailServers::acceptedLetterLandsAndForeignDomainIsRefused()
{
    // The foreign address failed at RCPT, so the run reports a failure.
    QVERIFY2(m_exitCode == 1, qPrintable(u"exit %1:\n%2"_s.arg(m_exitCode).arg(m_output)));
    QVERIFY2(m_output.contains(u"outsider@example.com"_s), qPrintable(m_output));

    // Postfix delivers after it has accepted the letter, so the test waits up to 20 seconds
    // instead of looking once.
    const QList<QByteArray> inbox = m_postfix.waitForMessages(u"anna"_s, 1, 20000);
    QVERIFY2(inbox.size() == 1, qPrintable(lastLines(m_postfix.log())));
    const ParsedLetter letter(inbox.first());
    QVERIFY(letter.isValid());
    QCOMPARE(letter.decodedHeader("Subject"), subject);
    QVERIFY(letter.decodedHeader("To").contains(m_postfix.address(u"anna"_s)));
    QVERIFY(letter.headers("Delivered-To").contains(m_postfix.address(u"anna"_s).toUtf8()));
    // Nothing went anywhere else: no Maildir but the two users' ever appears.
    const QStringList mailboxes = QDir(QDir(m_postfix.mailBase()).filePath(m_postfix.domain()))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // At most two, not exactly two: the bounce may still be on its way, and then the sender's
    // directory need not exist yet.
    QVERIFY(mailboxes.size() <= 2);
    // The refusal came during the SMTP dialogue, so this letter was never queued and causes no
    // bounce. That is why the sender's mailbox ends up with one report and not two.
    QVERIFY2(m_postfix.log().contains(u"<outsider@example.com>: Relay access denied"_s),
        qPrintable(lastLines(m_postfix.log())));
}

// Follows the address "ghost" from the mailing: Postfix took the letter, found no mailbox and
// reported back. The test checks the report's form, then its machine-readable part, then the
// letter it returns.
void TestRealMailServers::unknownUserBouncesToTheSender()
{
    const QList<QByteArray> inbox = m_postfix.waitForMessages(u"sender"_s, 1, 20000);
    QVERIFY2(inbox.size() == 1, qPrintable(lastLines(m_postfix.log())));
    const ParsedLetter bounce(inbox.first());
    QVERIFY(bounce.isValid());
    // value(0) yields an empty part when nothing was parsed, so the comparison fails cleanly where
    // an index into an empty list would abort.
    QCOMPARE(bounce.parts().value(0).type, QByteArray("multipart/report"));
    // The parameter is looked up in the raw header block, everything before the first blank line,
    // so that the same words in the body cannot satisfy the check.
    const QByteArray head = inbox.first().left(inbox.first().indexOf("\n\n"));
    QVERIFY2(head.contains("report-type=delivery-status"), head.constData());
    const QList<ParsedLetter::Part> status = bounce.partsOfType("message/delivery-status");
    QCOMPARE(status.size(), 1);
    const QByteArray report = status.first().content;
    QVERIFY2(report.contains("Final-Recipient: rfc822; " + m_postfix.address(u"ghost"_s).toUtf8()),
        report.constData());
    QVERIFY2(report.contains("Action: failed"), report.constData());
    QVERIFY2(report.contains("Status: 5.1.1"), report.constData());
    // The returned letter is the one sent to the unknown user.
    QCOMPARE(bounce.partsOfType("message/rfc822").size(), 1);
    const QByteArray &wire = inbox.first();
    // Finds the attached letter by hand: from the part's Content-Type line to the next blank line,
    // which ends that part's own headers. Skipping the two line ends lands on the first header of
    // the returned letter. What follows it, the closing boundary included, falls into the body and
    // leaves the headers intact.
    const qsizetype returned = wire.indexOf("\n\n", wire.indexOf("Content-Type: message/rfc822"));
    QVERIFY(returned > 0);
    const ParsedLetter original(wire.mid(returned + 2));
    QCOMPARE(original.decodedHeader("Subject"), subject);
    QVERIFY(original.decodedHeader("To").contains(m_postfix.address(u"ghost"_s)));
}

void TestRealMailServers::imapServesTheSendersMailbox_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("oauth");
    QTest::newRow("LOGIN without TLS") << int(ImapExchange::Plain) << false;
    QTest::newRow("LOGIN after STARTTLS") << int(ImapExchange::StartTls) << false;
    QTest::newRow("LOGIN over TLS") << int(ImapExchange::ImplicitTls) << false;
    QTest::newRow("XOAUTH2 after STARTTLS") << int(ImapExchange::StartTls) << true;
    QTest::newRow("XOAUTH2 over TLS") << int(ImapExchange::ImplicitTls) << true;
}

void TestRealMailServers::imapServesTheSendersMailbox()
{
    QFETCH(int, security);
    QFETCH(bool, oauth);
    // The bounce arrives some time after the mailing, so each row waits for it itself; the test
    // then also works when it is run alone.
    QCOMPARE(m_postfix.waitForMessages(u"sender"_s, 1, 20000).size(), 1);
    ImapExchange imap;
    QVERIFY2(imap.open(m_dovecot.port(), m_dovecot.tlsPort(), ImapExchange::Security(security),
                 m_dovecot.caCertificate()),
        qPrintable(imap.error() + u'\n' + lastLines(m_dovecot.log())));
    const QString sender = m_postfix.address(u"sender"_s);
    QByteArray answer;
    if (oauth) {
        QString error;
        const QString token = m_oauth.obtainAccessToken(&error);
        QVERIFY2(!token.isEmpty(), qPrintable(error));
        // Remembers how many introspections earlier logins caused, so that mid(asked) shows only
        // those of this one. With one entry before and two after, mid(1) leaves a single entry,
        // and it has to be "active".
        const int asked = int(m_oauth.introspections().size());
        answer = imap.command("AUTHENTICATE XOAUTH2 " + xoauth2(sender, token));
        // Dovecot asked the provider, and the provider vouched for the token.
        QVERIFY2(m_oauth.introspections().mid(asked) == QStringList { u"active"_s },
            qPrintable(QString::fromUtf8(answer) + u'\n' + lastLines(m_dovecot.log())));
    } else {
        answer = imap.command("LOGIN \"" + sender.toUtf8() + "\" \"" + senderPassword.toUtf8() + '"');
    }
    QVERIFY2(
        answer.startsWith("OK"), qPrintable(QString::fromUtf8(answer) + u'\n' + lastLines(m_dovecot.log())));
    QByteArray selected;
    QVERIFY(imap.command("SELECT INBOX", &selected).startsWith("OK"));
    // The bounce is the only message here; a letter mailed to the sender by an earlier test would
    // break this check.
    QVERIFY2(selected.contains("* 1 EXISTS"), selected.constData());
    QByteArray fetched;
    // PEEK matters: SELECT opens the mailbox for writing, and a plain BODY fetch would mark the
    // report as read, while checkRepliesSuppressesTheBouncedAddress later requires it unread. The
    // headers come as a literal, which readLine() joins to the untagged line.
    QVERIFY(
        imap.command("FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT CONTENT-TYPE)])", &fetched).startsWith("OK"));
    QVERIFY2(fetched.contains("multipart/report; report-type=delivery-status"), fetched.constData());
    QVERIFY2(fetched.contains("Undelivered Mail Returned to Sender"), fetched.constData());
    QVERIFY(imap.command("LOGOUT").startsWith("OK"));
}

void TestRealMailServers::imapRefusesWrongCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("login");
    // Written out here, so these rows hold only while the test servers use the domain
    // tarnwick.test.
    const QString sender = u"sender@tarnwick.test"_s;
    const QString anna = u"anna@tarnwick.test"_s;
    QTest::newRow("wrong password") << sender << QByteArray("LOGIN \"sender@tarnwick.test\" \"wrong\"");
    QTest::newRow("another user's password")
        << sender << ("LOGIN \"sender@tarnwick.test\" \"" + annaPassword.toUtf8() + '"');
    QTest::newRow("unknown token") << sender << ("AUTHENTICATE XOAUTH2 " + xoauth2(sender, u"at-forged"_s));
    // A live token of the sender does not open another mailbox.
    QTest::newRow("the sender's token for anna") << anna << QByteArray("TOKEN");
}

void TestRealMailServers::imapRefusesWrongCredentials()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, login);
    if (login == "TOKEN") {
        QString error;
        const QString token = m_oauth.obtainAccessToken(&error);
        QVERIFY2(!token.isEmpty(), qPrintable(error));
        login = "AUTHENTICATE XOAUTH2 " + xoauth2(user, token);
    }
    ImapExchange imap;
    QVERIFY2(
        imap.open(m_dovecot.port(), m_dovecot.tlsPort(), ImapExchange::StartTls, m_dovecot.caCertificate()),
        qPrintable(imap.error()));
    // After a refused token the server first sends a challenge with the reason; command() answers
    // it with an empty line, and only then does the tagged NO arrive.
    const QByteArray answer = imap.command(login);
    // Refused for what was given, not for a fault of the server.
    QVERIFY2(answer.startsWith("NO [AUTHENTICATIONFAILED]"),
        qPrintable(QString::fromUtf8(answer) + u'\n' + lastLines(m_dovecot.log())));
    // The failed login must leave the session without access to a mailbox.
    QVERIFY(!imap.command("SELECT INBOX").startsWith("OK"));
}

void TestRealMailServers::checkRepliesSuppressesTheBouncedAddress_data()
{
    // The words PLAIN, TLS and PIN in the arguments are replaced in the test by the two ports and
    // the certificate's fingerprint, which are known only from the running server.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // In this order: the certificate is trusted only from the pinned rows on.
    QTest::newRow("certificate nothing vouches for")
        << QStringList { u"--imap-security"_s, u"tls"_s, u"--imap-port"_s, u"TLS"_s } << senderPassword << 1
        << u"не заслуживает доверия"_s;
    // The double quote in this password has to be escaped inside an IMAP quoted string. The server
    // must see a well-formed but wrong password, which ends with 3 and not with the 1 of the
    // certificate row.
    QTest::newRow("wrong password") << QStringList { u"--imap-security"_s, u"none"_s, u"--imap-port"_s,
        u"PLAIN"_s } << u"wrong\"pass"_s
                                    << 3 << u"не принял"_s;
    // The first row that succeeds and so writes the bounced address to the list. Rows that expect
    // a failure must stay above it, since they require that the address is not there yet.
    QTest::newRow("LOGIN without TLS")
        << QStringList { u"--imap-security"_s, u"none"_s, u"--imap-port"_s, u"PLAIN"_s } << senderPassword
        << 0 << u"Возвраты: 1 постоянный, 0 временных; отписались: 0; не распознано: 0"_s;
    QTest::newRow("LOGIN after STARTTLS, pinned") << QStringList { u"--imap-security"_s, u"starttls"_s,
        u"--imap-port"_s, u"PLAIN"_s, u"--trust-fingerprint"_s, u"PIN"_s }
                                                  << senderPassword << 0 << u"Возвраты: 1 постоянный"_s;
    QTest::newRow("LOGIN over TLS, pinned") << QStringList { u"--imap-security"_s, u"tls"_s, u"--imap-port"_s,
        u"TLS"_s, u"--trust-fingerprint"_s, u"PIN"_s }
                                            << senderPassword << 0 << u"Возвраты: 1 постоянный"_s;
}

void TestRealMailServers::checkRepliesSuppressesTheBouncedAddress()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QCOMPARE(m_postfix.waitForMessages(u"sender"_s, 1, 20000).size(), 1);
    const QString pin = dovecotFingerprint();
    QVERIFY(!pin.isEmpty());
    for (QString &argument : arguments) {
        if (argument == u"PLAIN"_s)
            argument = QString::number(m_dovecot.port());
        else if (argument == u"TLS"_s)
            argument = QString::number(m_dovecot.tlsPort());
        else if (argument == u"PIN"_s)
            argument = pin;
    }
    QProcessEnvironment environment;
    environment.insert(u"TARNWICK_PASSWORD"_s, password);
    QString output;
    // No --since: the day of the mailing the journal holds.
    const int code = runSend(QStringList { u"--check-replies"_s, u"--imap-host"_s, u"127.0.0.1"_s,
                                 u"--login"_s, m_postfix.address(u"sender"_s) }
            + arguments,
        &output, environment);
    // The two-argument arg() fills both places in one pass, so a percent sign followed by a digit
    // in the program's output is not taken for a placeholder.
    QVERIFY2(code == exitCode,
        qPrintable(u"exit %1:\n%2\n%3"_s.arg(code).arg(output, lastLines(m_dovecot.log()))));
    QVERIFY2(output.contains(said), qPrintable(output));
    // Holds for the failing rows too: a message about a refused login must not repeat the
    // password.
    QVERIFY2(!output.contains(password), qPrintable(output));

    const QString listPath = QDir(m_dir.path()).filePath(u"home/data/tarnwick/suppressed-addresses.csv"_s);
    QFile list(listPath);
    if (exitCode != 0) {
        // The file may be missing, as no earlier run had a reason to create it; if it exists, it
        // must not name the bounced address.
        QVERIFY(!list.exists() || (list.open(QIODevice::ReadOnly) && !list.readAll().contains("ghost@")));
    } else {
        const QString ghost = m_postfix.address(u"ghost"_s);
        QVERIFY2(output.contains(ghost + u" — постоянный возврат: 5.1.1"_s), qPrintable(output));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray rows = list.readAll();
        QVERIFY2(rows.contains(ghost.toUtf8() + ",bounce-permanent,"), rows.constData());
        // Read again and again, the one report stays one entry.
        QCOMPARE(rows.count(ghost.toUtf8()), 1);
        // Anna's letter was delivered, so her address must not be caught up with the bounced one.
        QVERIFY(!rows.contains(m_postfix.address(u"anna"_s).toUtf8()));
    }

    // The mailbox is as it was: the report is still there and still unread.
    ImapExchange imap;
    QVERIFY(imap.open(m_dovecot.port(), m_dovecot.tlsPort(), ImapExchange::Plain, m_dovecot.caCertificate()));
    QVERIFY(imap.command("LOGIN \"" + m_postfix.address(u"sender"_s).toUtf8() + "\" \""
                    + senderPassword.toUtf8() + '"')
                .startsWith("OK"));
    QByteArray examined;
    // EXAMINE opens the mailbox read-only, so this look cannot itself change the flags it is about
    // to check.
    QVERIFY(imap.command("EXAMINE INBOX", &examined).startsWith("OK"));
    QVERIFY2(examined.contains("* 1 EXISTS"), examined.constData());
    // A buffer of its own, because command() appends: the answer to EXAMINE lists the flags the
    // mailbox knows, \Seen among them, and would spoil the check below.
    QByteArray flags;
    QVERIFY(imap.command("FETCH 1:* (FLAGS)", &flags).startsWith("OK"));
    // The first condition makes sure that flags were reported at all; an empty answer would pass
    // the two negative ones.
    QVERIFY2(flags.contains("FLAGS (") && !flags.contains("\\Seen") && !flags.contains("\\Deleted"),
        flags.constData());
}

void TestRealMailServers::nextMailingPassesOverTheSuppressedAddress()
{
    const QString ghost = m_postfix.address(u"ghost"_s);
    const QDir dir(m_dir.path());
    QFile list(dir.filePath(u"second.txt"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(m_postfix.address(u"anna"_s).toUtf8() + '\n' + ghost.toUtf8() + '\n');
    list.close();
    const QStringList arguments { u"--letter"_s, dir.filePath(u"letter.txt"_s), u"--list"_s, list.fileName(),
        u"--from"_s, m_postfix.address(u"sender"_s), u"--subject"_s, subject, u"--host"_s, u"127.0.0.1"_s,
        u"--port"_s, QString::number(m_postfix.port()), u"--security"_s, u"none"_s, u"--pause"_s, u"0"_s,
        u"--per-hour"_s, u"0"_s, u"--retries"_s, u"0"_s, u"--yes"_s };
    // The text stops before the date, which depends on the day of the run.
    const QString skipped
        = u"Адрес «%1» в списке «Не писать на эти адреса»: постоянный возврат с "_s.arg(ghost);

    QString output;
    runSend(arguments, &output);
    QVERIFY2(output.contains(skipped), qPrintable(output));
    QVERIFY2(output.contains(u"Успешно отправлено: 1/2"_s), qPrintable(output));
    // Two letters for anna: one from the mailing in initTestCase and one from this run.
    QVERIFY2(
        m_postfix.waitForMessages(u"anna"_s, 2, 20000).size() == 2, qPrintable(lastLines(m_postfix.log())));

    // Asked for, the letter goes to the suppressed address too.
    runSend(arguments + QStringList { u"--include-suppressed"_s }, &output);
    QVERIFY2(!output.contains(skipped), qPrintable(output));
    QVERIFY2(output.contains(u"Успешно отправлено: 2/2"_s), qPrintable(output));
}

void TestRealMailServers::unsubscribeLetterSuppressesItsSender()
{
    // Anna answers with «Отписаться» as the subject, as a person does.
    const QString anna = m_postfix.address(u"anna"_s);
    const QString sender = m_postfix.address(u"sender"_s);
    const QDir dir(m_dir.path());
    QFile list(dir.filePath(u"sender.txt"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(sender.toUtf8() + '\n');
    list.close();
    QString output;
    const int sent
        = runSend({ u"--letter"_s, dir.filePath(u"letter.txt"_s), u"--list"_s, list.fileName(), u"--from"_s,
                      anna, u"--subject"_s, u"Отписаться"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                      QString::number(m_postfix.port()), u"--security"_s, u"none"_s },
            &output);
    QVERIFY2(sent == 0, qPrintable(output));
    // Counting messages is not enough here: the run with --include-suppressed mailed the unknown
    // user again, so a second bounce may already make up the number. The loop therefore looks for
    // a letter whose From header starts with anna's address, pausing 200 ms between looks for up
    // to 20 seconds.
    const QDeadlineTimer deadline(20000);
    bool arrived = false;
    while (!arrived && !deadline.hasExpired()) {
        for (const QByteArray &message : m_postfix.waitForMessages(u"sender"_s, 2, 1000))
            arrived = arrived || message.contains("From: " + anna.toUtf8());
        if (!arrived)
            QTest::qWait(200);
    }
    QVERIFY2(arrived, qPrintable(lastLines(m_postfix.log())));

    QProcessEnvironment environment;
    environment.insert(u"TARNWICK_PASSWORD"_s, senderPassword);
    const int code = runSend({ u"--check-replies"_s, u"--imap-host"_s, u"127.0.0.1"_s, u"--imap-port"_s,
                                 QString::number(m_dovecot.port()), u"--imap-security"_s, u"none"_s,
                                 u"--login"_s, sender, u"--from"_s, sender },
        &output, environment);
    QVERIFY2(code == 0, qPrintable(output));
    // The match starts after the bounce counts, because they depend on whether the second bounce
    // has arrived by now.
    QVERIFY2(output.contains(u"; отписались: 1; не распознано: 0"_s), qPrintable(output));
    QVERIFY2(output.contains(anna + u" — отписался"_s), qPrintable(output));
    QFile suppressed(dir.filePath(u"home/data/tarnwick/suppressed-addresses.csv"_s));
    QVERIFY(suppressed.open(QIODevice::ReadOnly));
    const QByteArray rows = suppressed.readAll();
    QVERIFY2(rows.contains(anna.toUtf8() + ",unsubscribe,"), rows.constData());
}

void TestRealMailServers::checkRepliesSignsInWithOAuth()
{
    const QString sender = m_postfix.address(u"sender"_s);
    // Both runs get the same list, so the check names the same provider, client and login that the
    // sign-in used.
    const QStringList oauth { u"--oauth"_s, u"custom"_s, u"--oauth-client-id"_s, u"tarnwick-test"_s,
        u"--oauth-authorize-url"_s, m_oauth.authorizeUrl().toString(), u"--oauth-token-url"_s,
        m_oauth.tokenUrl().toString(), u"--oauth-scope"_s, u"mail:imap"_s, u"--login"_s, sender };

    // The sign-in, with the test as the browser that opens the printed address.
    const QDir dir(m_dir.path());
    // runSend() returns only after the process has ended, but here the address must be read while
    // the program is still waiting for the browser. The environment is the same as in runSend(),
    // so the later check finds what the sign-in stored.
    QProcess signIn;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, dir.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"home/config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"home/data"_s));
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    signIn.setProcessEnvironment(environment);
    signIn.setProcessChannelMode(QProcess::MergedChannels);
    signIn.start(QStringLiteral(TARNWICK_SEND), QStringList { u"--sign-in"_s } + oauth);
    const QRegularExpression address(u"http://127\\.0\\.0\\.1:\\d+/authorize\\?\\S+"_s);
    QByteArray printed;
    QUrl url;
    // Up to 200 rounds of 100 ms, about 20 seconds, ending early when the address is found or the
    // program exits. The output is collected across rounds, since the address may come in a later
    // piece than the text before it.
    for (int i = 0; i < 200 && url.isEmpty() && signIn.state() != QProcess::NotRunning; ++i) {
        signIn.waitForReadyRead(100);
        printed += signIn.readAll();
        const QRegularExpressionMatch match = address.match(QString::fromUtf8(printed));
        if (match.hasMatch())
            url = QUrl(match.captured());
    }
    QString error;
    QVERIFY2(!url.isEmpty() && OAuthTestProvider::openInBrowser(url, &error),
        qPrintable(QString::fromUtf8(printed) + error));
    if (!signIn.waitForFinished(30000)) {
        signIn.kill();
        signIn.waitForFinished(5000);
    }
    printed += signIn.readAll();
    QVERIFY2(signIn.exitStatus() == QProcess::NormalExit && signIn.exitCode() == 0, printed.constData());

    // The check signs in to Dovecot with the access token, not a password.
    const int asked = int(m_oauth.introspections().size());
    QString output;
    // No password is passed in the environment, so the login depends on the sign-in above.
    const int code
        = runSend(QStringList { u"--check-replies"_s, u"--imap-host"_s, u"127.0.0.1"_s, u"--imap-port"_s,
                      QString::number(m_dovecot.port()), u"--imap-security"_s, u"none"_s }
                + oauth,
            &output);
    QVERIFY2(code == 0, qPrintable(output + u'\n' + lastLines(m_dovecot.log())));
    QVERIFY2(output.contains(u"Возвраты: "_s), qPrintable(output));
    QVERIFY2(
        m_oauth.introspections().mid(asked).contains(u"active"_s), qPrintable(lastLines(m_dovecot.log())));
}

// Runs without a GUI application object, so no display is needed. The class is defined in this
// source file, hence the moc output has to be included below.
QTEST_GUILESS_MAIN(TestRealMailServers)
#include "TestRealMailServers.moc"
