// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"
#include "CertificateTrustStore.h"
#include "EncodedAttachmentCache.h"
#include "LoopbackScript.h"
#include "MailMessage.h"
#include "ParsedLetter.h"
#include "SendToRecipient.h"
#include "SmtpClient.h"
#include "SmtpTestPeer.h"
#include "TlsSessionStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <tuple>
#include <vector>

Q_DECLARE_METATYPE(SendOutcome::Kind)
Q_DECLARE_METATYPE(ConnectionSecurity)

using namespace Qt::StringLiterals;

namespace {

const QString Password = u"s3cret-Пароль"_s;

// What one delivery reported.
struct Run
{
    bool result = false;
    SendOutcome outcome;
    QStringList statuses;
    QList<qint64> begins;
    QList<qint64> works;
    int ends = 0;

    // Every text the call produced, for the password check.
    QString allText() const { return statuses.join(u'\n') + u'\n' + outcome.text; }
};

// The letter's values, defaulted to a Cyrillic plain-text letter.
struct Letter
{
    QString subject = u"Тема: отчёт"_s;
    QString body = u"Здравствуйте!\n.Строка с точкой\nКонец"_s;
    QString recipient = u"rcpt@example.test"_s;
    QString recipientName = u"Иван Петров"_s;
    QString author = u"author@example.test"_s;
    QString authorName = u"Отдел продаж"_s;
    bool html = false;
    QString baseFolder;
    QStringList attachments;
    QString unsubscribe;
    bool authorization = false;
    QString login;
    QString password;
    QString host = u"127.0.0.1"_s;
    int port = 0;
    int timeoutMs = 6000;
    ConnectionSecurity security = ConnectionSecurity::Auto;
    QString extraCaFile;
    CertificatePin trusted;

    DeliveryRequest request() const
    {
        DeliveryRequest r;
        r.subject = subject;
        r.body = body;
        r.html = html;
        r.baseFolder = baseFolder;
        r.unsubscribe = unsubscribe;
        r.recipientAddress = recipient;
        r.recipientName = recipientName;
        r.senderAddress = author;
        r.senderName = authorName;
        r.attachments = attachments;
        r.useAuthentication = authorization;
        r.login = login;
        r.password = password;
        r.host = host;
        r.port = port;
        r.replyWaitMs = timeoutMs;
        r.security = security;
        r.extraCaFile = extraCaFile;
        r.trustedCertificate = trusted;
        return r;
    }
};

Run send(const Letter &l, SmtpClient &smtp, MailMessage *message)
{
    Run run;
    QObject::connect(&smtp, &SmtpClient::status, &smtp, [&](const QString &s) { run.statuses << s; });
    QObject::connect(&smtp, &SmtpClient::workBegin, &smtp, [&](qint64 max) { run.begins << max; });
    QObject::connect(&smtp, &SmtpClient::work, &smtp, [&](qint64 count) { run.works << count; });
    QObject::connect(&smtp, &SmtpClient::workEnd, &smtp, [&] { ++run.ends; });
    QString error;
    if (!ComposeForRecipient(l.request(), *message, &error)) {
        run.outcome.kind = SendOutcome::Kind::DeliveryFailed;
        run.outcome.text = error;
    } else {
        // The client's own asynchronous path, waited for here.
        bool done = false;
        QObject::connect(&smtp, &SmtpClient::finished, &smtp, [&](const SendOutcome &outcome) {
            run.outcome = outcome;
            done = true;
        });
        smtp.configure(l.request());
        smtp.start(*message);
        if (!QTest::qWaitFor([&] { return done; }, 120000)) {
            smtp.cancel();
            run.outcome.text = u"no answer from the client"_s;
        }
        message->discardRendering();
    }
    run.result
        = run.outcome.kind == SendOutcome::Kind::Delivered && !run.outcome.text.contains(u"no answer"_s);
    smtp.disconnect(&smtp);
    return run;
}

Run send(const Letter &l)
{
    SmtpClient smtp;
    MailMessage message;
    return send(l, smtp, &message);
}

QString normalised(QString text)
{
    return text.replace(u"\r\n"_s, u"\n"_s);
}

// The resident memory of this process (VmRSS) or its peak (VmHWM), in KiB;
// -1 when /proc does not tell.
qint64 memoryKiB(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak (VmHWM) afresh from the memory in use now.
bool resetPeakMemory()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

const QStringList ConnectedLines { u"Соединение с 127.0.0.1…"_s, u"Соединение установлено."_s,
    u"Завершение сеанса…"_s, u"Соединение закрыто."_s };

} // namespace

class TestSendToRecipient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    QTemporaryDir m_certs;
    bool m_haveCerts = false;
    QString m_certError;

    // 16 MiB, far more than the socket buffers hold.
    QString bigFile()
    {
        const QString path = m_files.filePath(u"big.bin"_s);
        if (QFileInfo(path).size() == 16 * 1024 * 1024)
            return path;
        QFile big(path);
        if (!big.open(QIODevice::WriteOnly))
            return {};
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i)
            big.write(block);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_haveCerts = SmtpTestPeer::makeCertificates(m_certs.path(), &m_certError);
    }

    void letterArrivesIntact_data()
    {
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("charset");
        QTest::newRow("plain cyrillic") << false << u"Здравствуйте!\n.Строка с точкой\n..две\nКонец"_s
                                        << u"Тема: отчёт за март"_s << u"windows-1251"_s;
        QTest::newRow("html cyrillic")
            << true << u"<p>Привет, <b>мир</b></p>\n<p>.</p>"_s << u"Новости"_s << u"windows-1251"_s;
        QTest::newRow("plain outside 1251")
            << false << u"Grüße, 東京 😀\nвторая строка"_s << u"Привет 😀 Grüße"_s << u"utf-8"_s;
        // Lines of dots go out as 7bit text: the transport stuffs them exactly once.
        QTest::newRow("plain ascii dots")
            << false << u"First\n.one dot\n..two dots\n.\n\nend."_s << u"Dots"_s << u"windows-1251"_s;
        QTest::newRow("empty subject and body") << false << QString() << QString() << u"windows-1251"_s;
    }
    void letterArrivesIntact()
    {
        QFETCH(bool, html);
        QFETCH(QString, body);
        QFETCH(QString, subject);
        QFETCH(QString, charset);

        QByteArray binary;
        for (int i = 0; i < 70000; ++i)
            binary.append(char(i * 7 % 256));
        const QString cyrillicName = m_files.filePath(u"Отчёт за март.bin"_s);
        const QString latinName = m_files.filePath(u"data.txt"_s);
        QFile f1(cyrillicName), f2(latinName);
        QVERIFY(f1.open(QIODevice::WriteOnly) && f1.write(binary) == binary.size());
        QVERIFY(f2.open(QIODevice::WriteOnly) && f2.write(".line\r\n") == 7);
        f1.close();
        f2.close();

        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.html = html;
        l.body = body;
        l.subject = subject;
        l.port = peer.port();
        l.attachments = { cyrillicName, latinName };
        const Run run = send(l);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::Delivered);
        QCOMPARE(run.statuses, ConnectedLines);

        const auto messages = peer.messages();
        QCOMPARE(messages.size(), 1);
        const QJsonObject m = messages.first().summary;
        QCOMPARE(m.value(u"mail_from"_s).toString(), l.author);
        QCOMPARE(m.value(u"rcpt_tos"_s).toArray(), QJsonArray { l.recipient });
        QCOMPARE(m.value(u"subject"_s).toString(), subject);
        QCOMPARE(m.value(u"from"_s).toString(), u"Отдел продаж <author@example.test>"_s);
        QCOMPARE(m.value(u"to"_s).toString(), u"Иван Петров <rcpt@example.test>"_s);
        QCOMPARE(m.value(u"content_type"_s).toString(), u"multipart/mixed"_s);
        QVERIFY(!m.value(u"date"_s).toString().isEmpty());
        QVERIFY(m.value(u"message_id"_s).toString().endsWith(u"@example.test>"_s));
        QCOMPARE(m.value(u"bare_lf"_s).toBool(), false);
        QCOMPARE(m.value(u"bare_cr"_s).toBool(), false);
        QVERIFY(m.value(u"max_line"_s).toInt() <= 998);

        const QJsonArray parts = m.value(u"parts"_s).toArray();
        QCOMPARE(parts.size(), 3); // text, then the two files
        const QJsonObject text = parts[0].toObject();
        if (html) {
            // The HTML goes with its plain-text twin; the HTML is the last alternative.
            QCOMPARE(text.value(u"content_type"_s).toString(), u"multipart/alternative"_s);
            const ParsedLetter letter(messages.first().raw);
            QCOMPARE(letter.parts().at(2).type, QByteArray("text/plain"));
            const ParsedLetter::Part markup = letter.parts().at(3);
            QCOMPARE(markup.type, QByteArray("text/html"));
            QCOMPARE(QString::fromLatin1(markup.charset), charset);
            QCOMPARE(markup.text, body);
        } else {
            QCOMPARE(text.value(u"content_type"_s).toString(), u"text/plain"_s);
            QCOMPARE(text.value(u"charset"_s).toString(), charset);
            QCOMPARE(normalised(text.value(u"text"_s).toString()), body);
        }
        if (body.startsWith(u"First"_s))
            QVERIFY(QStringList({ QString(), u"7bit"_s }).contains(text.value(u"encoding"_s).toString()));

        const QJsonObject first = parts[1].toObject();
        QCOMPARE(first.value(u"filename"_s).toString(), u"Отчёт за март.bin"_s);
        QCOMPARE(first.value(u"name"_s).toString(), u"Отчёт за март.bin"_s);
        // The encoded-word form, which Outlook and Thunderbird both read.
        QVERIFY(first.value(u"raw_filename"_s).toString().startsWith(u"=?windows-1251?"_s));
        QVERIFY(first.value(u"raw_name"_s).toString().startsWith(u"=?windows-1251?"_s));
        QCOMPARE(first.value(u"encoding"_s).toString(), u"base64"_s);
        QCOMPARE(first.value(u"sha256"_s).toString(),
            QString::fromLatin1(QCryptographicHash::hash(binary, QCryptographicHash::Sha256).toHex()));
        const QJsonObject second = parts[2].toObject();
        QCOMPARE(second.value(u"filename"_s).toString(), u"data.txt"_s);
        QCOMPARE(second.value(u"sha256"_s).toString(),
            QString::fromLatin1(QCryptographicHash::hash(".line\r\n", QCryptographicHash::Sha256).toHex()));

        // Progress: one data phase whose range is the letter after its header
        // block plus the closing ".", and positions that count the same
        // bytes, so the bar ends exactly full.
        const QByteArray raw = messages.first().raw;
        QCOMPARE(run.begins.size(), 1);
        QCOMPARE(run.ends, 1);
        const qint64 headerBlock = raw.indexOf("\r\n\r\n") + 4;
        QCOMPARE(run.begins.first(), raw.size() - headerBlock + 3);
        QVERIFY(!run.works.isEmpty());
        QCOMPARE(run.works.last(), run.begins.first());
        QVERIFY(std::is_sorted(run.works.begin(), run.works.end()));
        QVERIFY(run.works.first() >= 0);
    }

    // Bodies streamed from the temporary file reach the server whole, and an
    // edited file goes out as it is now in the next letter.
    void cachedBodyOnDiskIsStreamed()
    {
        const QString path = m_files.filePath(u"прайс.bin"_s);
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 13 % 256 ^ i / 256));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.attachments = { path };
        SmtpClient smtp;
        MailMessage message;
        message.setAttachmentCache(std::make_shared<EncodedAttachmentCache>(0));
        QList<QByteArray> sent;
        for (int letter = 0; letter < 2; ++letter) {
            if (letter == 1) {
                QThread::msleep(30); // past the file system's timestamp granularity
                bytes.append("more");
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
                file.close();
            }
            const Run run = send(l, smtp, &message);
            QVERIFY2(run.result, qPrintable(run.outcome.text));
            QCOMPARE(run.begins.size(), 1);
            QCOMPARE(run.works.last(), run.begins.first());
            sent.append(bytes);
        }
        const auto messages = peer.messages();
        QCOMPARE(messages.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject part = messages.at(i).summary.value(u"parts"_s).toArray().at(1).toObject();
            QCOMPARE(part.value(u"sha256"_s).toString(),
                QString::fromLatin1(
                    QCryptographicHash::hash(sent.at(i), QCryptographicHash::Sha256).toHex()));
        }
    }

    // The letter goes with every file the user chose or not at all: a file
    // gone, or a folder in its place, fails it before anything is sent.
    void attachmentGoneFailsTheLetter_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("a folder") << u"folder"_s;
    }
    void attachmentGoneFailsTheLetter()
    {
        QFETCH(QString, kind);
        const QString present = m_files.filePath(u"present.txt"_s);
        QFile file(present);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("text") == 4);
        file.close();
        const QString gone = m_files.filePath(u"Отчёт.doc"_s);
        QFile::remove(gone);
        QDir(gone).removeRecursively();
        if (kind == u"folder"_s)
            QVERIFY(QDir().mkpath(gone));

        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.attachments = { present, gone };
        const Run run = send(l);
        QVERIFY(!run.result);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
        QCOMPARE(
            run.outcome.text, u"Вложение «%1» исчезло или стало папкой — письмо не отправлено"_s.arg(gone));
        QVERIFY(!run.outcome.transient);
        QVERIFY(run.statuses.isEmpty());
        QVERIFY(peer.messages().isEmpty());
        QDir(gone).removeRecursively();
    }

    void hostNameIsResolvedAndReported()
    {
        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.host = u"localhost"_s;
        l.port = peer.port();
        const Run run = send(l);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(run.statuses.first(), u"Поиск адреса сервера localhost…"_s);
        QCOMPARE(run.statuses.mid(run.statuses.size() - 3),
            QStringList({ u"Соединение установлено."_s, u"Завершение сеанса…"_s, u"Соединение закрыто."_s }));
        QVERIFY(run.statuses.contains(u"Соединение с 127.0.0.1…"_s));
    }

    void authentication_data()
    {
        QTest::addColumn<bool>("serverRequires");
        QTest::addColumn<bool>("clientAuthenticates");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("required and given") << true << true << Password << true;
        QTest::newRow("required, flag off") << true << false << Password << false;
        QTest::newRow("wrong password") << true << true << u"wrong-Пароль"_s << false;
        QTest::newRow("not offered, flag on") << false << true << Password << true;
        QTest::newRow("not offered, flag off") << false << false << Password << true;
    }
    void authentication()
    {
        QFETCH(bool, serverRequires);
        QFETCH(bool, clientAuthenticates);
        QFETCH(QString, password);
        QFETCH(bool, delivered);

        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        if (serverRequires) {
            options.authUser = u"user"_s;
            options.authPassword = Password;
        }
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        // A plain server: the login goes out only when the user allows it in
        // the clear (securityChoices covers the other choices).
        l.security = ConnectionSecurity::None;
        l.authorization = clientAuthenticates;
        l.login = u"user"_s;
        l.password = password;
        const Run run = send(l);
        QCOMPARE(run.result, delivered);
        QCOMPARE(peer.messages().size(), delivered ? 1 : 0);
        QCOMPARE(run.statuses, ConnectedLines);
        if (!delivered) {
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
            QVERIFY2(run.outcome.text.contains(u"53"_s), qPrintable(run.outcome.text)); // 530 or 535
        } else {
            const bool authenticated = serverRequires && clientAuthenticates;
            QCOMPARE(peer.messages().first().summary.value(u"auth_user"_s).toString(),
                authenticated ? u"user"_s : QString());
        }
        QVERIFY(!run.allText().contains(password));
        QVERIFY(!run.allText().contains(Password));
    }

    void startTlsWhenOffered_data()
    {
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<bool>("authenticate");
        QTest::newRow("trusted") << true << false;
        QTest::newRow("trusted, with login") << true << true;
        QTest::newRow("untrusted certificate") << false << false;
    }
    void startTlsWhenOffered()
    {
        QFETCH(bool, trustCa);
        QFETCH(bool, authenticate);
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.tlsCert = m_certs.filePath(u"server.pem"_s);
        options.tlsKey = m_certs.filePath(u"server.key"_s);
        if (authenticate) {
            options.authUser = u"user"_s;
            options.authPassword = Password;
        }
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

        Letter l;
        if (trustCa)
            l.extraCaFile = m_certs.filePath(u"ca.pem"_s);
        l.port = peer.port();
        l.authorization = authenticate;
        l.login = u"user"_s;
        l.password = Password;
        const Run run = send(l);
        QCOMPARE(run.result, trustCa);
        if (trustCa) {
            QCOMPARE(peer.messages().size(), 1);
            QVERIFY(peer.messages().first().summary.value(u"starttls"_s).toBool());
            QCOMPARE(run.statuses, ConnectedLines);
        } else {
            // A certificate that cannot be verified stops before anything is sent.
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
            QVERIFY(!run.outcome.text.isEmpty());
            QVERIFY(peer.messages().isEmpty());
            QCOMPARE(run.statuses.last(), u"Соединение закрыто."_s);
        }
        QVERIFY(!run.allText().contains(Password));
    }

    // A domain in any script goes out in its ASCII form; a local part beyond
    // ASCII only to a server that offers SMTPUTF8, else nothing is sent and
    // the reason says why.
    void internationalAddresses_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("smtpUtf8");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("envelope");
        QTest::newRow("cyrillic domain, plain server")
            << u"ivan@почта.рф"_s << false << true << u"ivan@xn--80a1acny.xn--p1ai"_s;
        QTest::newRow("cyrillic domain, SMTPUTF8 server")
            << u"ivan@почта.рф"_s << true << true << u"ivan@xn--80a1acny.xn--p1ai"_s;
        QTest::newRow("cyrillic local part, SMTPUTF8 server")
            << u"пример@почта.рф"_s << true << true << u"пример@xn--80a1acny.xn--p1ai"_s;
        QTest::newRow("cyrillic local part, plain server")
            << u"пример@почта.рф"_s << false << false << QString();
    }
    void internationalAddresses()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, smtpUtf8);
        QFETCH(bool, delivered);
        QFETCH(QString, envelope);
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.smtpUtf8 = smtpUtf8;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.recipient = recipient;
        const Run run = send(l);
        QCOMPARE(run.result, delivered);
        const auto messages = peer.messages();
        QCOMPARE(messages.size(), delivered ? 1 : 0);
        if (!delivered) {
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
            QVERIFY(!run.outcome.transient);
            QVERIFY2(run.outcome.text.contains(u"SMTPUTF8"_s) && run.outcome.text.contains(u"пример@"_s),
                qPrintable(run.outcome.text));
            QVERIFY(run.works.isEmpty() || run.works.last() == 0);
            return;
        }
        const QJsonObject summary = messages.first().summary;
        QCOMPARE(summary.value(u"rcpt_tos"_s).toArray().first().toString(), envelope);
        // The header as it went: the domain in ASCII form, a local part as written.
        const QByteArray raw = messages.first().raw;
        QVERIFY2(
            raw.left(raw.indexOf("\r\n\r\n")).contains('<' + envelope.toUtf8() + ">\r\n"), raw.constData());
        if (AddressUtils::needsSmtpUtf8(recipient)) {
            QVERIFY2(summary.value(u"mail_options"_s).toArray().contains(u"SMTPUTF8"_s),
                qPrintable(QString::fromUtf8(QJsonDocument(summary).toJson())));
        }
    }

    void failuresAfterConnectGiveFalseWithReason_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        // The server's own reply, and the step in Russian words rather than
        // the command's name.
        QTest::newRow("recipient refused") << u"refuse"_s << u"550 5.1.1"_s;
        QTest::newRow("recipient refused, step") << u"refuse"_s << u"(получатель не принят)"_s;
        QTest::newRow("dropped during data") << u"drop"_s << QString();
    }
    void failuresAfterConnectGiveFalseWithReason()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.refuseRecipients = { u"rcpt@example.test"_s };
        options.dropDuringData = what == u"drop"_s;
        if (options.dropDuringData)
            options.refuseRecipients.clear();
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        // Far more than the socket buffers take: the drop comes in the middle
        // of the letter, long before its closing ".".
        if (options.dropDuringData)
            l.attachments = { bigFile() };
        const Run run = send(l);
        QVERIFY(!run.result);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
        QVERIFY(!run.outcome.text.isEmpty());
        QVERIFY2(run.outcome.text.contains(reason), qPrintable(run.outcome.text));
        if (what == u"refuse"_s)
            QVERIFY2(!run.outcome.text.contains(u"RCPT"_s), qPrintable(run.outcome.text));
        QCOMPARE(run.statuses, ConnectedLines);
        QVERIFY(peer.messages().isEmpty());
    }

    void connectionFailuresAreRaised_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("text");
        // A label over 63 characters cannot be put in a DNS query, so the
        // resolver refuses it locally: no query leaves the machine.
        const QString unknown = QString(70, u'n') + u".invalid"_s;
        QTest::newRow("unknown host")
            << unknown << 25 << QStringList { u"Поиск адреса сервера %1…"_s.arg(unknown) }
            << u"Имя сервера не найдено: %1"_s.arg(unknown);
        // The reason in Russian, without a library's English words after it.
        QTest::newRow("refused") << u"127.0.0.1"_s << -1 << QStringList { u"Соединение с 127.0.0.1…"_s }
                                 << u"Сервер не принимает соединение (127.0.0.1, порт %1)"_s;
        QTest::newRow("empty host") << QString() << 25 << QStringList() << QString();
        QTest::newRow("blank host") << u"  "_s << 25 << QStringList() << QString();
        QTest::newRow("port 0") << u"127.0.0.1"_s << 0 << QStringList() << QString();
        QTest::newRow("port too large") << u"127.0.0.1"_s << 70000 << QStringList() << QString();
        QTest::newRow("host with a path") << u"evil/x@127.0.0.1"_s << 25 << QStringList() << QString();
    }
    void connectionFailuresAreRaised()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QStringList, statuses);
        QFETCH(QString, text);
        if (port == -1) {
            // A port that was just free: start a peer, note its port, stop it.
            SmtpTestPeer peer;
            QVERIFY2(peer.start(), qPrintable(peer.errorText()));
            port = peer.port();
        }
        Letter l;
        l.host = host;
        l.port = port;
        const Run run = send(l);
        QVERIFY(!run.result);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::ConnectionFailed);
        QVERIFY(!run.outcome.text.isEmpty());
        QCOMPARE(run.statuses, statuses);
        if (!text.isEmpty())
            QCOMPARE(run.outcome.text, text.contains(u"%1"_s) ? text.arg(port) : text);
        // No English word from a library: the host is the only Latin text.
        QString words = run.outcome.text;
        words.remove(host.trimmed());
        QVERIFY2(!words.contains(QRegularExpression(u"[a-z]{3,}"_s)), qPrintable(run.outcome.text));
    }

    void silentServerEndsWithinTheWaitBound_data()
    {
        QTest::addColumn<QString>("silence");
        QTest::addColumn<SendOutcome::Kind>("kind");
        QTest::newRow("after the greeting") << u"greeting"_s << SendOutcome::Kind::ConnectionFailed;
        // The hello is not done until its last line.
        QTest::newRow("in the middle of the EHLO answer")
            << u"mid ehlo"_s << SendOutcome::Kind::ConnectionFailed;
        // The letter is far larger than the socket buffers, so the client is
        // stuck in the middle of writing it.
        QTest::newRow("in the middle of the data") << u"during data"_s << SendOutcome::Kind::DeliveryFailed;
        // The whole letter went out: the server may have kept it.
        QTest::newRow("after the data") << u"after data"_s << SendOutcome::Kind::Unknown;
    }
    void silentServerEndsWithinTheWaitBound()
    {
        QFETCH(QString, silence);
        QFETCH(SendOutcome::Kind, kind);
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.silentAfterGreeting = silence == u"greeting"_s;
        options.silentMidEhlo = silence == u"mid ehlo"_s;
        options.silentDuringData = silence == u"during data"_s;
        options.silentAfterData = silence == u"after data"_s;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.timeoutMs = 1500;
        if (options.silentDuringData)
            l.attachments = { bigFile() };
        QElapsedTimer timer;
        timer.start();
        const Run run = send(l);
        QVERIFY(!run.result);
        QCOMPARE(run.outcome.kind, kind);
        QVERIFY(!run.outcome.text.isEmpty());
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(run.statuses, ConnectedLines);
        if (options.silentDuringData) {
            QCOMPARE(run.begins.size(), 1);
            QVERIFY(!run.works.isEmpty());
            QVERIFY(run.works.last() < run.begins.first());
        }
        QCOMPARE(run.ends, options.silentAfterGreeting || options.silentMidEhlo ? 0 : 1);
        QVERIFY(peer.messages().isEmpty());
    }

    // A server that never ends a reply, before the hello or in the mail
    // transaction: the delivery ends well
    // before the 64 MiB it sends are through, and they are never held in
    // memory.
    void endlessReplyEndsTheDelivery_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<SendOutcome::Kind>("kind");
        QTest::addColumn<QString>("reason");
        const QString tooLong = u"Сервер прислал ответ длиннее допустимого"_s;
        QTest::newRow("one endless greeting line")
            << u"greeting-line"_s << SendOutcome::Kind::ConnectionFailed << tooLong;
        QTest::newRow("endless greeting lines")
            << u"greeting-lines"_s << SendOutcome::Kind::ConnectionFailed << tooLong;
        QTest::newRow("endless EHLO answer")
            << u"ehlo-lines"_s << SendOutcome::Kind::ConnectionFailed << tooLong;
        QTest::newRow("one endless line after MAIL")
            << u"mail-line"_s << SendOutcome::Kind::DeliveryFailed << tooLong;
        QTest::newRow("endless lines after MAIL")
            << u"mail-lines"_s << SendOutcome::Kind::DeliveryFailed << tooLong;
    }
    void endlessReplyEndsTheDelivery()
    {
        QFETCH(QString, mode);
        QFETCH(SendOutcome::Kind, kind);
        QFETCH(QString, reason);
        QProcess server;
        QString error;
        const quint16 port = LoopbackScript::start(server,
            { LoopbackScript::supportScript(u"hostile_smtp.py"_s), u"--mode"_s, mode }, u"hostile_smtp.py"_s,
            &error);
        QVERIFY2(port, qPrintable(error));
        Letter l;
        l.port = port;
        l.timeoutMs = 1500;
        QVERIFY(resetPeakMemory());
        const qint64 before = memoryKiB("VmRSS");
        const Run run = send(l);
        const qint64 peak = memoryKiB("VmHWM");
        LoopbackScript::stop(server);
        QCOMPARE(run.outcome.kind, kind);
        QVERIFY2(run.outcome.text.contains(reason), qPrintable(run.outcome.text));
        // After the hello it is a connection lost, which a run may retry.
        QCOMPARE(run.outcome.transient, kind == SendOutcome::Kind::DeliveryFailed);
        QVERIFY(before > 0 && peak > 0);
        QVERIFY2(peak - before < 8 * 1024, qPrintable(u"%1 KiB more"_s.arg(peak - before)));
    }

    // The handshake of TLS from the first byte is a wait for the server like
    // any other: bounded by the reply wait, not by the connect bound.
    void implicitTlsHandshakeIsBoundedByTheReplyWait()
    {
        QProcess server;
        QString error;
        const quint16 port = LoopbackScript::start(server,
            { LoopbackScript::supportScript(u"hostile_smtp.py"_s), u"--mode"_s, u"silent"_s },
            u"hostile_smtp.py"_s, &error);
        QVERIFY2(port, qPrintable(error));
        Letter l;
        l.port = port;
        l.security = ConnectionSecurity::ImplicitTls;
        l.timeoutMs = 1500;
        const Run run = send(l);
        LoopbackScript::stop(server);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::ConnectionFailed);
        QVERIFY2(
            run.outcome.text.contains(u"Сервер не завершил установку защищённого соединения за 1500 мс"_s),
            qPrintable(run.outcome.text));
    }

    // Once the letter and its closing "." are out, only the server's answer
    // within the wait says it was not kept: silence, a cut connection, a late
    // answer or a cancel leave the outcome unknown, and the wait for the
    // answer is bounded by the reply wait like every other.
    void letterOutWithoutAnAnswerIsUnknown_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("saves, then silent") << u"silent"_s << 2000;
        QTest::newRow("saves, then cuts the connection") << u"cut"_s << 2000;
        QTest::newRow("saves, answers after the wait") << u"late 2.6"_s << 2000;
        // Within the same whole second as the wait's end: still too late.
        QTest::newRow("saves, answers just after the wait") << u"late 1.8"_s << 1500;
        QTest::newRow("saves, cancelled while waiting") << u"cancel"_s << 30000;
    }
    void letterOutWithoutAnAnswerIsUnknown()
    {
        QFETCH(QString, server);
        QFETCH(int, waitMs);
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.silentAfterSave = server == u"silent"_s || server == u"cancel"_s;
        options.dropAfterSave = server == u"cut"_s;
        if (server.startsWith(u"late "_s))
            options.dataReplyDelaySeconds = server.mid(5).toDouble();
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.timeoutMs = waitMs;
        // Lines that start with a dot: the transport doubles them.
        l.body = u"First\n.one dot\n..two dots\n.\n\nend."_s;
        SmtpClient smtp;
        MailMessage message;
        SendOutcome outcome;
        bool done = false;
        connect(&smtp, &SmtpClient::finished, &smtp, [&](const SendOutcome &o) {
            outcome = o;
            done = true;
        });
        QVERIFY(ComposeForRecipient(l.request(), message));
        smtp.configure(l.request());
        QElapsedTimer timer;
        timer.start();
        smtp.start(message);
        if (server == u"cancel"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(!peer.messages().isEmpty(), 10000);
            timer.restart();
            smtp.cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        const bool result = outcome.kind == SendOutcome::Kind::Delivered;
        const qint64 elapsed = timer.elapsed();
        QVERIFY(!result);
        QCOMPARE(outcome.kind, SendOutcome::Kind::Unknown);
        QVERIFY(!outcome.transient);
        QCOMPARE(outcome.replyCode, 0);
        QVERIFY2(outcome.text.contains(u"мог принять"_s), qPrintable(outcome.text));
        QCOMPARE(peer.messages().size(), 1);
        // One wait for the answer and no second one for QUIT (the cancel: at once).
        const qint64 bound = server == u"cancel"_s ? 1500 : waitMs + 1500;
        QVERIFY2(elapsed < bound, qPrintable(QString::number(elapsed)));
    }

    // An answer within the wait decides: 250 delivered; a refusal of the
    // letter is a delivery failure with its code, a 4xx one worth retrying.
    void answerToTheLetterInTimeDecides_data()
    {
        QTest::addColumn<double>("delay");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<SendOutcome::Kind>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("slow but in time") << 0.8 << QString() << SendOutcome::Kind::Delivered << 0;
        QTest::newRow("deferred") << 0.0 << u"451 4.3.0 Try again later"_s
                                  << SendOutcome::Kind::DeliveryFailed << 451;
        QTest::newRow("refused") << 0.0 << u"554 5.6.0 Content refused"_s << SendOutcome::Kind::DeliveryFailed
                                 << 554;
    }
    void answerToTheLetterInTimeDecides()
    {
        QFETCH(double, delay);
        QFETCH(QString, reply);
        QFETCH(SendOutcome::Kind, kind);
        QFETCH(int, code);
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.dataReplyDelaySeconds = delay;
        options.dataReply = reply;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.timeoutMs = 1500;
        const Run run = send(l);
        QCOMPARE(run.result, kind == SendOutcome::Kind::Delivered);
        QCOMPARE(run.outcome.kind, kind);
        QCOMPARE(run.outcome.replyCode, code);
        if (code)
            QVERIFY2(run.outcome.text.contains(reply), qPrintable(run.outcome.text));
        QCOMPARE(peer.messages().size(), reply.isEmpty() ? 1 : 0);
    }

    // The letter was taken; a server that never answers QUIT holds the
    // client one reply wait at most.
    void unansweredQuitIsBounded()
    {
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.silentOnQuit = true;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.timeoutMs = 2000;
        QElapsedTimer timer;
        timer.start();
        const Run run = send(l);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(peer.messages().size(), 1);
        QVERIFY2(elapsed < 2000 + 1000, qPrintable(QString::number(elapsed)));
    }

    void implicitTlsOnPort465_data()
    {
        QTest::addColumn<bool>("serverTls");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("TLS server, port 465") << true << 465 << true;
        // TLS from the first byte: a plain server never sees an SMTP command.
        QTest::newRow("plain server, port 465") << false << 465 << false;
        // Any other port speaks plain SMTP first, which a TLS listener never answers.
        QTest::newRow("TLS server, port 25") << true << 25 << false;
    }
    void implicitTlsOnPort465()
    {
        QFETCH(bool, serverTls);
        QFETCH(int, port);
        QFETCH(bool, delivered);
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        if (serverTls) {
            options.tlsCert = m_certs.filePath(u"server.pem"_s);
            options.tlsKey = m_certs.filePath(u"server.key"_s);
            options.implicitTls = true;
        }
        options.authUser = u"user"_s;
        options.authPassword = Password;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

        // The peer cannot listen on the port itself; the client is told the
        // port and connects to the peer's.
        SmtpClient smtp;
        smtp.setConnectPort(peer.port());
        MailMessage message;
        Letter l;
        l.extraCaFile = m_certs.filePath(u"ca.pem"_s);
        l.port = port;
        l.timeoutMs = 1500;
        l.authorization = true;
        l.login = u"user"_s;
        l.password = Password;
        const Run run = send(l, smtp, &message);
        QCOMPARE(run.result, delivered);
        QVERIFY(!run.allText().contains(Password));
        if (!delivered) {
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::ConnectionFailed);
            QVERIFY(peer.messages().isEmpty());
            return;
        }
        QCOMPARE(run.statuses, ConnectedLines);
        const auto messages = peer.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().summary.value(u"tls"_s).toBool());
        QVERIFY(!messages.first().summary.value(u"starttls"_s).toBool());
        QCOMPARE(messages.first().summary.value(u"auth_user"_s).toString(), u"user"_s);
    }

    // Each choice of security against each kind of server, with and without
    // a login: delivered or not, and whether the password left in the clear.
    void securityChoices_data()
    {
        QTest::addColumn<ConnectionSecurity>("security");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("login");
        QTest::addColumn<SendOutcome::Kind>("kind");
        QTest::addColumn<bool>("authInClear");
        using S = ConnectionSecurity;
        using K = SendOutcome::Kind;
        const K ok = K::Delivered;
        const K conn = K::ConnectionFailed;
        struct Row
        {
            const char *name;
            S security;
            const char *server;
            bool login;
            K kind;
            bool authInClear;
        };
        // "implicit" servers wait for a TLS hello while a plain client waits
        // for the greeting: the reply wait ends it.
        const Row rows[] = {
            { "auto, plain", S::Auto, "plain", false, ok, false },
            { "auto, plain, login", S::Auto, "plain", true, conn, false },
            { "auto, starttls", S::Auto, "starttls", false, ok, false },
            { "auto, starttls, login", S::Auto, "starttls", true, ok, false },
            { "auto, required", S::Auto, "required", false, ok, false },
            { "auto, required, login", S::Auto, "required", true, ok, false },
            { "auto, implicit", S::Auto, "implicit", false, conn, false },
            { "auto, implicit, login", S::Auto, "implicit", true, conn, false },
            { "starttls, plain", S::StartTls, "plain", false, conn, false },
            { "starttls, plain, login", S::StartTls, "plain", true, conn, false },
            { "starttls, starttls", S::StartTls, "starttls", false, ok, false },
            { "starttls, starttls, login", S::StartTls, "starttls", true, ok, false },
            { "starttls, required", S::StartTls, "required", false, ok, false },
            { "starttls, required, login", S::StartTls, "required", true, ok, false },
            { "starttls, implicit", S::StartTls, "implicit", false, conn, false },
            { "starttls, implicit, login", S::StartTls, "implicit", true, conn, false },
            { "tls, plain", S::ImplicitTls, "plain", false, conn, false },
            { "tls, plain, login", S::ImplicitTls, "plain", true, conn, false },
            { "tls, starttls", S::ImplicitTls, "starttls", false, conn, false },
            { "tls, starttls, login", S::ImplicitTls, "starttls", true, conn, false },
            { "tls, required", S::ImplicitTls, "required", false, conn, false },
            { "tls, required, login", S::ImplicitTls, "required", true, conn, false },
            { "tls, implicit", S::ImplicitTls, "implicit", false, ok, false },
            { "tls, implicit, login", S::ImplicitTls, "implicit", true, ok, false },
            { "none, plain", S::None, "plain", false, ok, false },
            { "none, plain, login", S::None, "plain", true, ok, true },
            { "none, starttls", S::None, "starttls", false, ok, false },
            { "none, starttls, login", S::None, "starttls", true, ok, true },
            // The server refuses the envelope (and the login) until STARTTLS.
            { "none, required", S::None, "required", false, K::DeliveryFailed, false },
            { "none, required, login", S::None, "required", true, K::DeliveryFailed, true },
            { "none, implicit", S::None, "implicit", false, conn, false },
            { "none, implicit, login", S::None, "implicit", true, conn, false },
        };
        for (const Row &r : rows)
            QTest::newRow(r.name) << r.security << QString::fromLatin1(r.server) << r.login << r.kind
                                  << r.authInClear;
    }
    void securityChoices()
    {
        QFETCH(ConnectionSecurity, security);
        QFETCH(QString, server);
        QFETCH(bool, login);
        QFETCH(SendOutcome::Kind, kind);
        QFETCH(bool, authInClear);
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        if (server != u"plain"_s) {
            options.tlsCert = m_certs.filePath(u"server.pem"_s);
            options.tlsKey = m_certs.filePath(u"server.key"_s);
        }
        options.implicitTls = server == u"implicit"_s;
        options.requireStartTls = server == u"required"_s;
        if (login) {
            options.authUser = u"user"_s;
            options.authPassword = Password;
        }
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

        Letter l;
        l.port = peer.port();
        l.timeoutMs = 1500;
        l.security = security;
        l.extraCaFile = m_certs.filePath(u"ca.pem"_s);
        l.authorization = login;
        l.login = u"user"_s;
        l.password = Password;
        const Run run = send(l);
        QVERIFY2(run.outcome.kind == kind, qPrintable(run.outcome.text));
        QCOMPARE(run.result, kind == SendOutcome::Kind::Delivered);
        QCOMPARE(peer.authSeenOutsideTls(), authInClear);
        QVERIFY(!run.allText().contains(Password));
        const auto messages = peer.messages();
        QCOMPARE(messages.size(), run.result ? 1 : 0);
        if (run.result) {
            const bool encrypted = security != ConnectionSecurity::None && server != u"plain"_s;
            QCOMPARE(messages.first().summary.value(u"tls"_s).toBool(), encrypted);
            QCOMPARE(
                messages.first().summary.value(u"auth_user"_s).toString(), login ? u"user"_s : QString());
        }
        if (security == ConnectionSecurity::Auto && server == u"plain"_s && login) {
            QVERIFY2(run.outcome.text.contains(u"пароль не отправлен"_s), qPrintable(run.outcome.text));
            QVERIFY(!peer.authSeenInsideTls());
        }
    }

    // A certificate nothing vouches for stops the delivery with its details;
    // once pinned it is accepted, and a different one is refused again as
    // changed. The password never reaches a server that was not trusted.
    void untrustedCertificateIsPinned_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("implicitTls");
        QTest::addColumn<QString>("reason");
        QTest::newRow("self-signed, STARTTLS") << u"self1"_s << u"self2"_s << false << u"самим сервером"_s;
        QTest::newRow("self-signed, implicit TLS") << u"self1"_s << u"self2"_s << true << u"самим сервером"_s;
        QTest::newRow("unknown CA, STARTTLS")
            << u"server"_s << u"self1"_s << false << u"неизвестным центром"_s;
    }
    void untrustedCertificateIsPinned()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, replacement);
        QFETCH(bool, implicitTls);
        QFETCH(QString, reason);
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        auto optionsFor = [&](const QString &name, quint16 port) {
            SmtpTestPeer::Options options;
            options.tlsCert = m_certs.filePath(name + u".pem"_s);
            options.tlsKey = m_certs.filePath(name + u".key"_s);
            options.implicitTls = implicitTls;
            options.authUser = u"user"_s;
            options.authPassword = Password;
            options.port = port;
            return options;
        };
        SmtpTestPeer peer;
        QVERIFY2(peer.start(optionsFor(certificate, 0)), qPrintable(peer.errorText()));
        const quint16 port = peer.port();

        Letter l;
        l.port = port;
        l.security = implicitTls ? ConnectionSecurity::ImplicitTls : ConnectionSecurity::Auto;
        l.authorization = true;
        l.login = u"user"_s;
        l.password = Password;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Run run = send(l);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
        QVERIFY(!run.result);
        const CertificateDetails details = run.outcome.certificate;
        const QString fingerprint
            = SmtpTestPeer::certificateFingerprint(m_certs.filePath(certificate + u".pem"_s));
        QVERIFY(!fingerprint.isEmpty());
        QCOMPARE(details.fingerprintSha256(), fingerprint);
        QCOMPARE(details.host, u"127.0.0.1"_s);
        QCOMPARE(details.port, int(port));
        QVERIFY(!details.changed);
        QVERIFY2(details.subject.contains(u"CN=127.0.0.1"_s), qPrintable(details.subject));
        QCOMPARE(details.issuer == details.subject, certificate != u"server"_s);
        QVERIFY(details.validFrom.isValid() && details.validFrom <= now.addSecs(60));
        QVERIFY(details.validUntil > now);
        QCOMPARE(details.pin.publicKeySha256.size(), 32);
        QVERIFY2(details.reason.contains(reason), qPrintable(details.reason));
        QVERIFY(run.outcome.text.contains(fingerprint));
        QVERIFY(!peer.authSeenOutsideTls() && !peer.authSeenInsideTls());
        QVERIFY(peer.messages().isEmpty());

        // Accepted, saved and read back as the program would on its next start.
        const QString storePath = CertificateTrustStore::pathBeside(m_files.filePath(u"tarnwick.ini"_s));
        QFile::remove(storePath);
        CertificateTrustStore store(storePath);
        store.trust(details);
        QString error;
        QVERIFY2(store.save(&error), qPrintable(error));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(storePath).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(storePath).permissions().testFlag(QFileDevice::ReadOwner));
        CertificateTrustStore reread(storePath);
        QVERIFY2(reread.load(&error), qPrintable(error));
        l.trusted = reread.pinFor(u"127.0.0.1"_s, port);
        QCOMPARE(l.trusted, details.pin);

        run = send(l);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(peer.messages().size(), 1);
        QVERIFY(peer.messages().first().summary.value(u"tls"_s).toBool());
        QCOMPARE(peer.messages().first().summary.value(u"auth_user"_s).toString(), u"user"_s);

        // The same host and port, another certificate.
        peer.stop();
        QVERIFY2(peer.start(optionsFor(replacement, port)), qPrintable(peer.errorText()));
        run = send(l);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
        QVERIFY(run.outcome.certificate.changed);
        QCOMPARE(run.outcome.certificate.fingerprintSha256(),
            SmtpTestPeer::certificateFingerprint(m_certs.filePath(replacement + u".pem"_s)));
        QVERIFY(!peer.authSeenOutsideTls() && !peer.authSeenInsideTls());
        QVERIFY(peer.messages().isEmpty());
        QVERIFY(!run.allText().contains(Password));
    }

    // Every reply takes longer than half the wait, and the connection phase
    // as a whole longer than the wait: each reply is bounded on its own.
    void slowRepliesDeliver()
    {
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.replyDelaySeconds = 1.2;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.timeoutMs = 2000;
        const Run run = send(l);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(peer.messages().size(), 1);
    }

    // Several clients of one run against a server that never answers the
    // hello: cancel() ends each transfer within the call, and the peer sees
    // every connection close.
    void cancelEndsTransfersAtOnce()
    {
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.silentAfterGreeting = true;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        auto sessions = std::make_shared<TlsSessionStore>();
        constexpr int Count = 3;
        std::vector<std::unique_ptr<SmtpClient>> clients;
        std::vector<std::unique_ptr<MailMessage>> messages;
        QList<SendOutcome> outcomes;
        int connected = 0;
        Letter l;
        l.port = peer.port();
        l.timeoutMs = 30000;
        for (int i = 0; i < Count; ++i) {
            clients.push_back(std::make_unique<SmtpClient>());
            messages.push_back(std::make_unique<MailMessage>());
            SmtpClient &smtp = *clients.back();
            smtp.setSessionStore(sessions);
            connect(&smtp, &SmtpClient::status, &smtp,
                [&](const QString &s) { connected += s == u"Соединение установлено."_s; });
            connect(&smtp, &SmtpClient::finished, &smtp, [&](const SendOutcome &o) { outcomes << o; });
            QVERIFY(ComposeForRecipient(l.request(), *messages.back()));
            smtp.configure(l.request());
            smtp.start(*messages.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(connected, Count, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.peakSessions(), Count, 5000);
        QTest::qWait(200); // well into the wait for the hello's answer
        for (int i = 0; i < Count; ++i) {
            clients[i]->cancel();
            // Over before cancel() returns, not at some later check.
            QCOMPARE(outcomes.size(), i + 1);
            QCOMPARE(outcomes.last().kind, SendOutcome::Kind::Cancelled);
            QVERIFY(!clients[i]->isSending());
        }
    }

    // One server takes its time over the answer to the letter, another
    // answers every step slowly: the second conversation goes on meanwhile
    // and ends first, as nothing waits for a reply but the event loop.
    void slowLetterAnswerHoldsUpNoOtherConnection()
    {
        SmtpTestPeer slowAnswer;
        SmtpTestPeer::Options answerLate;
        answerLate.dataReplyDelaySeconds = 3;
        QVERIFY2(slowAnswer.start(answerLate), qPrintable(slowAnswer.errorText()));
        SmtpTestPeer slowSteps;
        SmtpTestPeer::Options stepsLate;
        stepsLate.replyDelaySeconds = 0.2;
        QVERIFY2(slowSteps.start(stepsLate), qPrintable(slowSteps.errorText()));

        auto sessions = std::make_shared<TlsSessionStore>();
        SmtpClient first;
        SmtpClient second;
        MailMessage firstMessage;
        MailMessage secondMessage;
        QStringList finishedOrder;
        for (auto [smtp, message, port, name] :
            { std::tuple { &first, &firstMessage, slowAnswer.port(), u"first"_s },
                std::tuple { &second, &secondMessage, slowSteps.port(), u"second"_s } }) {
            Letter l;
            l.port = port;
            l.timeoutMs = 30000;
            smtp->setSessionStore(sessions);
            const QString label = name;
            connect(smtp, &SmtpClient::finished, smtp, [&finishedOrder, label](const SendOutcome &o) {
                QCOMPARE(o.kind, SendOutcome::Kind::Delivered);
                finishedOrder << label;
            });
            QVERIFY(ComposeForRecipient(l.request(), *message));
            smtp->configure(l.request());
            smtp->start(*message);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finishedOrder.size(), 2, 30000);
        QCOMPARE(finishedOrder, (QStringList { u"second"_s, u"first"_s }));
        QCOMPARE(slowAnswer.messages().size(), 1);
        QCOMPARE(slowSteps.messages().size(), 1);
    }

    // A server that announces SIZE gets no DATA for a larger letter: the
    // delivery ends before it, saying both sizes.
    void sizeLimitIsKeptBeforeData_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("letter over the limit") << qint64(200 * 1024) << false;
        QTest::newRow("letter under the limit") << qint64(10 * 1024 * 1024) << true;
    }
    void sizeLimitIsKeptBeforeData()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, delivered);
        const QString path = m_files.filePath(u"price.bin"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(300 * 1024, 'p')) == 300 * 1024);
        file.close();
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.sizeLimit = limit;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.attachments = { path };
        const Run run = send(l);
        QCOMPARE(run.result, delivered);
        QCOMPARE(peer.dataCommands(), delivered ? 1 : 0);
        QCOMPARE(run.outcome.tooBig, !delivered);
        if (!delivered) {
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
            QVERIFY(!run.outcome.transient);
            QCOMPARE(run.outcome.text, u"Письмо (0,4 МБ) больше, чем принимает сервер (0,2 МБ)"_s);
            QVERIFY(run.begins.isEmpty());
        }
    }

    void headerInjectionFails_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("subject") << u"Hi\r\nBcc: victim@example.test"_s << u"Ivan"_s << u"rcpt@example.test"_s
                                 << true;
        QTest::newRow("name") << u"Hi"_s << u"Ivan\r\nBcc: victim@example.test\r\n\r\nbody"_s
                              << u"rcpt@example.test"_s << true;
        QTest::newRow("recipient address")
            << u"Hi"_s << u"Ivan"_s << u"rcpt@example.test>\r\nRCPT TO:<victim@example.test"_s << false;
    }
    void headerInjectionFails()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        QFETCH(QString, recipient);
        QFETCH(bool, delivered);
        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.subject = subject;
        l.recipientName = name;
        l.authorName = name;
        l.recipient = recipient;
        const Run run = send(l);
        QCOMPARE(run.result, delivered);
        if (!delivered) {
            QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
            QVERIFY(peer.messages().isEmpty());
            return;
        }
        const auto messages = peer.messages();
        QCOMPARE(messages.size(), 1);
        const QJsonObject m = messages.first().summary;
        QCOMPARE(m.value(u"rcpt_tos"_s).toArray(), QJsonArray { recipient });
        QVERIFY(!m.value(u"headers"_s).toArray().contains(u"Bcc"_s));
        QCOMPARE(m.value(u"to_count"_s).toInt(), 1);
        QCOMPARE(m.value(u"parts"_s).toArray().size(), 1);
        QCOMPARE(normalised(m.value(u"parts"_s).toArray()[0].toObject().value(u"text"_s).toString()), l.body);
    }

    void picturesAndUnsubscribeReachTheServer()
    {
        QVERIFY(QDir(m_files.path()).mkpath(u"letter/img"_s));
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(70000, '\x05');
        QFile picture(m_files.filePath(u"letter/img/logo.png"_s));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write(png) == png.size());
        picture.close();

        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.html = true;
        l.body = u"<p>Привет!<img src=\"img/logo.png\" alt=\"Логотип\"></p>"_s;
        l.baseFolder = m_files.filePath(u"letter"_s);
        l.unsubscribe = u"https://example.test/unsubscribe?id=7"_s;
        const Run run = send(l);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(peer.messages().size(), 1);

        const ParsedLetter letter(peer.messages().first().raw);
        QCOMPARE(letter.headers("List-Unsubscribe"),
            QList { QByteArray("<https://example.test/unsubscribe?id=7>") });
        QCOMPARE(letter.headers("List-Unsubscribe-Post"), QList { QByteArray("List-Unsubscribe=One-Click") });
        const auto pictures = letter.partsOfType("image/png");
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().content, png);
        QVERIFY(letter.partsOfType("text/html")
                    .first()
                    .text.contains(u"src=\"cid:"_s + QString::fromLatin1(pictures.first().contentId) + u'"'));
        QCOMPARE(letter.partsOfType("text/plain").first().text, u"Привет!Логотип"_s);
    }

    void badLetterFailsBeforeConnecting_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("unsubscribe");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("missing picture") << u"<img src=\"нет.png\">"_s << QString() << u"нет.png"_s;
        QTest::newRow("header in unsubscribe")
            << u"<p>x</p>"_s << u"https://example.test/\r\nBcc: victim@example.test"_s << u"отписки"_s;
        QTest::newRow("plain http unsubscribe")
            << u"<p>x</p>"_s << u"http://example.test/u"_s << u"https://"_s;
    }
    void badLetterFailsBeforeConnecting()
    {
        QFETCH(QString, body);
        QFETCH(QString, unsubscribe);
        QFETCH(QString, mentioned);
        SmtpTestPeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.html = true;
        l.body = body;
        l.baseFolder = m_files.path();
        l.unsubscribe = unsubscribe;
        const Run run = send(l);
        QVERIFY(!run.result);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::DeliveryFailed);
        QVERIFY2(run.outcome.text.contains(mentioned), qPrintable(run.outcome.text));
        QVERIFY(run.statuses.isEmpty()); // no connection was made
        QVERIFY(peer.messages().isEmpty());
    }

    // Letters on clients that share a session store travel at the same time on this
    // one thread: the peer has them all open at once.
    void connectionsOfARunTravelAtOnce()
    {
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.replyDelaySeconds = 0.2;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        auto sessions = std::make_shared<TlsSessionStore>();
        constexpr int Count = 5;
        std::vector<std::unique_ptr<SmtpClient>> clients;
        std::vector<std::unique_ptr<MailMessage>> messages;
        QList<SendOutcome> outcomes;
        for (int i = 0; i < Count; ++i) {
            Letter l;
            l.port = peer.port();
            l.recipient = u"rcpt%1@example.test"_s.arg(i);
            clients.push_back(std::make_unique<SmtpClient>());
            messages.push_back(std::make_unique<MailMessage>());
            SmtpClient &smtp = *clients.back();
            smtp.setSessionStore(sessions);
            connect(&smtp, &SmtpClient::finished, &smtp, [&](const SendOutcome &o) {
                QCOMPARE(QThread::currentThread(), thread());
                outcomes << o;
            });
            QVERIFY(ComposeForRecipient(l.request(), *messages.back()));
            smtp.configure(l.request());
            smtp.start(*messages.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), Count, 60000);
        for (const SendOutcome &o : std::as_const(outcomes))
            QVERIFY2(o.kind == SendOutcome::Kind::Delivered, qPrintable(o.text));
        QCOMPARE(peer.messages().size(), Count);
        QCOMPARE(peer.peakSessions(), Count);
    }

    // TLS sessions are resumed across the clients of a run, and a resumed
    // session, which skips the handshake's certificate check, still refuses
    // a certificate other than the pinned one.
    void resumedSessionStillChecksTheCertificate()
    {
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.tlsCert = m_certs.filePath(u"self1.pem"_s);
        options.tlsKey = m_certs.filePath(u"self1.key"_s);
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        auto sessions = std::make_shared<TlsSessionStore>();
        Letter l;
        l.port = peer.port();
        l.security = ConnectionSecurity::StartTls;

        // The user accepts the certificate, as the prompt would.
        SmtpClient first;
        first.setSessionStore(sessions);
        MailMessage message;
        Run run = send(l, first, &message);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
        l.trusted = run.outcome.certificate.pin;
        QVERIFY(!l.trusted.isEmpty());
        run = send(l, first, &message);
        QVERIFY2(run.result, qPrintable(run.outcome.text));

        // Another connection of the run resumes that session.
        SmtpClient second;
        second.setSessionStore(sessions);
        run = send(l, second, &message);
        QVERIFY2(run.result, qPrintable(run.outcome.text));
        QCOMPARE(peer.tlsHandshakes().last(), u"reused"_s);

        // The same key in another certificate: the session is offered again,
        // and refused once the certificate it carries is compared with the pin.
        Letter changed = l;
        changed.trusted.sha256 = QCryptographicHash::hash("another certificate", QCryptographicHash::Sha256);
        SmtpClient third;
        third.setSessionStore(sessions);
        run = send(changed, third, &message);
        QCOMPARE(peer.tlsHandshakes().last(), u"reused"_s);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
        QVERIFY(run.outcome.certificate.changed);
        QCOMPARE(run.outcome.certificate.pin, l.trusted);
        QCOMPARE(peer.messages().size(), 2);

        // Without a pin, ordinary verification: a session that a pin let
        // through is no way around it.
        Letter unpinned = l;
        unpinned.trusted = {};
        run = send(unpinned, third, &message);
        QCOMPARE(run.outcome.kind, SendOutcome::Kind::UntrustedCertificate);
        QCOMPARE(peer.messages().size(), 2);
    }

    // A server that hands out a new ticket only after a full handshake:
    // its one ticket is offered again, so every connection after the first
    // resumes instead of every other one.
    void lastTicketResumesEveryConnection()
    {
        if (!m_haveCerts)
            QSKIP(qPrintable(m_certError));
        SmtpTestPeer peer;
        SmtpTestPeer::Options options;
        options.tlsCert = m_certs.filePath(u"self1.pem"_s);
        options.tlsKey = m_certs.filePath(u"self1.key"_s);
        options.oneTicket = true;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        Letter l;
        l.port = peer.port();
        l.security = ConnectionSecurity::StartTls;
        l.trusted.sha256
            = QByteArray::fromHex(SmtpTestPeer::certificateFingerprint(options.tlsCert).toLatin1());
        QVERIFY(!l.trusted.sha256.isEmpty());

        auto sessions = std::make_shared<TlsSessionStore>();
        MailMessage message;
        for (int letter = 0; letter < 4; ++letter) {
            SmtpClient smtp;
            smtp.setSessionStore(sessions);
            const Run run = send(l, smtp, &message);
            QVERIFY2(run.result, qPrintable(run.outcome.text));
        }
        QCOMPARE(peer.tlsHandshakes(), (QStringList { u"full"_s, u"reused"_s, u"reused"_s, u"reused"_s }));
    }
};

QTEST_GUILESS_MAIN(TestSendToRecipient)
#include "TestSendToRecipient.moc"
