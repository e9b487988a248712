// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrustStore.h"
#include "CommandLineSender.h"
#include "OAuthTestProvider.h"
#include "ParsedLetter.h"
#include "SettingsFile.h"
#include "SmtpTestPeer.h"
#include "TemporarySettingsHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The tests whose letters have no subject are about other things: they say
// that a letter without one is meant, unless they give a subject or a
// signing-in or help command.
QStringList withEmptySubjectAllowed(const QStringList &arguments)
{
    if (arguments.contains(u"--subject"_s) || arguments.contains(u"--allow-empty-subject"_s)
        || !arguments.contains(u"--letter"_s))
        return arguments;
    return arguments + QStringList { u"--allow-empty-subject"_s };
}

// What one run of tarnwick-send gave.
struct Outcome
{
    int exitCode = -1;
    QString output;
};

QByteArray windows1251(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder(text);
}

} // namespace

// tarnwick-send end to end: the options, the letter and the list files, the
// stored settings, a dry run and a real run against the SMTP test peer.
class TestCommandLineSender : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tableIsMergedIntoEachLetter();
    void sendsThroughTheServerAndSaysWhoFailed();
    void eachRecipientGetsTheirOwnFile();
    void missingPersonalFilesAreListedBeforeTheRun();
    void changedPersonalFileIsRefusedForResume();
    void refusesBeforeSending_data();
    void refusesBeforeSending();
    void tooDeepLetterIsRefusedBeforeSending_data();
    void tooDeepLetterIsRefusedBeforeSending();
    void hostileInputs_data();
    void hostileInputs();
    void encodedWordsInATableStayText();
    void emptySubjectIsSentOnlyWhenAllowed_data();
    void emptySubjectIsSentOnlyWhenAllowed();
    void rowsWithoutAnAddressAreNamed();
    void clientSecretSources_data();
    void clientSecretSources();
    void storedListAndSettingsAreTheDefaults();
    void signsInAndSendsByBearerToken();
    void tokenStaysInsideTls();
    void revokedSignInStopsTheRun();
    void killedRunGoesOnWithoutSendingTwice_data();
    void killedRunGoesOnWithoutSendingTwice();
    void changedLetterIsRefusedForResume();
    void stoppedRunGoesOnWithResume_data();
    void stoppedRunGoesOnWithResume();
    void dailyLimitEndsWithTempfailAndResumes();
    void secondSenderOfARunningMailingIsRefused();
    void olderRunIsNotContinuedSilently();
    void changedSenderIsRefusedForResume();

    void dryRunLettersAreTheOwnersAlone();
    void stopSignalEndsTheRunAsStopDoes_data();
    void stopSignalEndsTheRunAsStopDoes();
    void secondStopSignalEndsAtOnce();

    void fingerprintTrustsTheServerWithoutATerminal();
    void wrongPasswordIsTriedOnce();
    void serverThatDropsEveryLetterStopsWithoutATerminal();

private:
    // Starts tarnwick-send as a child process sending to the peer, and kills
    // it with SIGKILL once the peer has taken `after` letters (or the child
    // has ended by itself). False when the child could not be started.
    bool startAndKill(const QStringList &arguments, const SmtpTestPeer &peer, int after);
    // How many letters each recipient address got from the peer.
    static QMap<QString, int> lettersPerAddress(const SmtpTestPeer &peer);
    // tarnwick-send as a child with its own temporary folder (TMPDIR).
    std::unique_ptr<QProcess> startChild(const QStringList &arguments, const QString &temporary);
    // Waits (bounded) until the child has written text to standard error.
    static bool waitForOutput(QProcess &child, QByteArray *output, const QByteArray &text);
    Outcome run(const QStringList &arguments);
    // Arguments that send the letter "Hello" to r0..r(count-1)@example.ru
    // through the peer, without questions.
    QStringList mailingTo(const SmtpTestPeer &peer, int count, int connections = 1);
    // The addresses the resumed run lists as of unknown fate.
    static QStringList unknownIn(const QString &output);
    // tarnwick-send --sign-in, the test opening the printed address as the browser.
    Outcome signIn(const QStringList &arguments);
    // Signs in with the provider and starts the SMTP peer that accepts its tokens.
    bool signInWithTestProvider(OAuthTestProvider &provider, SmtpTestPeer &peer, int accessLifetimeSeconds);
    QStringList oauthArguments(const OAuthTestProvider &provider) const;
    QString writeFile(const QString &name, const QByteArray &bytes);

    std::unique_ptr<TemporarySettingsHome> m_home;
    std::unique_ptr<QTemporaryDir> m_files;
    // run() passes the arguments as they are, without --allow-empty-subject.
    bool m_subjectAsGiven = false;
};

void TestCommandLineSender::init()
{
    m_home = std::make_unique<TemporarySettingsHome>();
    m_files = std::make_unique<QTemporaryDir>();
    m_subjectAsGiven = false;
    QVERIFY(m_home->isValid() && m_files->isValid());
    qunsetenv("TARNWICK_PASSWORD");
    qunsetenv("TARNWICK_OAUTH_CLIENT_SECRET");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
}

void TestCommandLineSender::cleanup()
{
    m_files.reset();
    m_home.reset();
}

// Everything the sender wrote to out, which is closed.
static QString takeOutput(std::FILE *out)
{
    std::rewind(out);
    QByteArray text;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, qsizetype(n));
    std::fclose(out);
    return QString::fromUtf8(text);
}

Outcome TestCommandLineSender::run(const QStringList &arguments)
{
    Outcome outcome;
    std::FILE *out = std::tmpfile();
    {
        // No terminal: every question is answered No.
        CommandLineSender sender(out, nullptr);
        QSignalSpy finished(&sender, &CommandLineSender::finished);
        sender.start(QStringList { u"tarnwick-send"_s }
            + (m_subjectAsGiven ? arguments : withEmptySubjectAllowed(arguments)));
        if (!finished.wait(30000) && finished.isEmpty())
            qWarning("tarnwick-send did not finish");
        if (!finished.isEmpty())
            outcome.exitCode = finished.first().first().toInt();
    }
    outcome.output = takeOutput(out);
    return outcome;
}

Outcome TestCommandLineSender::signIn(const QStringList &arguments)
{
    Outcome outcome;
    std::FILE *out = std::tmpfile();
    {
        CommandLineSender sender(out, nullptr);
        QSignalSpy finished(&sender, &CommandLineSender::finished);
        sender.start(QStringList { u"tarnwick-send"_s, u"--sign-in"_s } + arguments);
        // The address appears on the output; it is read without moving the writer's place.
        const QRegularExpression address(u"http://127\\.0\\.0\\.1:\\d+/authorize\\?\\S+"_s);
        QUrl url;
        for (int i = 0; i < 400 && url.isEmpty() && finished.isEmpty(); ++i) {
            QTest::qWait(50);
            char buffer[8192] = {};
            const ssize_t n = ::pread(fileno(out), buffer, sizeof buffer - 1, 0);
            const QRegularExpressionMatch match = address.match(QString::fromUtf8(buffer, n > 0 ? n : 0));
            if (match.hasMatch())
                url = QUrl(match.captured(), QUrl::StrictMode);
        }
        QString error;
        if (url.isEmpty() || !OAuthTestProvider::openInBrowser(url, &error))
            qWarning("The browser could not follow the address: %s", qPrintable(error));
        if (finished.isEmpty() && !finished.wait(30000))
            qWarning("tarnwick-send --sign-in did not finish");
        if (!finished.isEmpty())
            outcome.exitCode = finished.first().first().toInt();
    }
    outcome.output = takeOutput(out);
    return outcome;
}

QStringList TestCommandLineSender::oauthArguments(const OAuthTestProvider &provider) const
{
    return { u"--oauth"_s, u"custom"_s, u"--oauth-client-id"_s, u"tarnwick-test"_s,
        u"--oauth-authorize-url"_s, provider.authorizeUrl().toString(), u"--oauth-token-url"_s,
        provider.tokenUrl().toString(), u"--oauth-scope"_s, u"mail:smtp"_s, u"--login"_s,
        u"me@example.ru"_s };
}

bool TestCommandLineSender::signInWithTestProvider(
    OAuthTestProvider &provider, SmtpTestPeer &peer, int accessLifetimeSeconds)
{
    OAuthTestProvider::Options options;
    options.accessLifetimeSeconds = accessLifetimeSeconds;
    if (!provider.start(options)) {
        qWarning("%s", qPrintable(provider.errorText()));
        return false;
    }
    SmtpTestPeer::Options peerOptions;
    peerOptions.oauthTokensFile = provider.tokensFile();
    if (!peer.start(peerOptions)) {
        qWarning("%s", qPrintable(peer.errorText()));
        return false;
    }
    const Outcome outcome = signIn(oauthArguments(provider));
    if (outcome.exitCode != 0 || !outcome.output.contains(u"Вход выполнен: me@example.ru"_s)) {
        qWarning("%s", qPrintable(outcome.output));
        return false;
    }
    return true;
}

QString TestCommandLineSender::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A windows-1251 table with ";" and a header without BOM: each row's columns
// fill the subject and the letter, HTML-escaped in the letter, and the dry
// run writes exactly what would be sent.
void TestCommandLineSender::tableIsMergedIntoEachLetter()
{
    const QString list = writeFile(u"list.csv"_s,
        windows1251(u"Электронная почта;ФИО;Город\r\n"
                    u"ivan@example.ru;Иван Петров;Тверь\r\n"
                    u"olga@example.ru;Ольга;<b>Тула</b> & Ко\r\n"_s));
    const QString letter
        = writeFile(u"letter.html"_s, u"<p>Здравствуйте, {{ФИО}} из {{Город}}!</p>"_s.toUtf8());
    const QString folder = m_files->filePath(u"out"_s);

    const Outcome outcome = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--subject"_s, u"Привет, {{ФИО}}"_s, u"--dry-run"_s, folder });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));

    const QStringList files = QDir(folder).entryList({ u"*.eml"_s }, QDir::Files, QDir::Name);
    QCOMPARE(files, (QStringList { u"00001-ivan@example.ru.eml"_s, u"00002-olga@example.ru.eml"_s }));
    QFile second(QDir(folder).filePath(files.at(1)));
    QVERIFY(second.open(QIODevice::ReadOnly));
    const ParsedLetter parsed(second.readAll());
    QVERIFY(parsed.isValid());
    const QList<ParsedLetter::Part> html = parsed.partsOfType("text/html");
    QCOMPARE(html.size(), 1);
    QVERIFY2(html.first().text.contains(u"Здравствуйте, Ольга из &lt;b&gt;Тула&lt;/b&gt; &amp; Ко!"_s),
        qPrintable(html.first().text));
    QVERIFY(parsed.headers("Subject").value(0).startsWith("=?"));
    QVERIFY2(outcome.output.contains(u"Отправка на: olga@example.ru[Ольга]"_s), qPrintable(outcome.output));
}

void TestCommandLineSender::sendsThroughTheServerAndSaysWhoFailed()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.refuseRecipients = { u"refused@example.ru"_s };
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QString list
        = writeFile(u"list.txt"_s, "ivan@example.ru\r\nrefused@example.ru\r\nolga@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    const QString results = m_files->filePath(u"results.csv"_s);

    const Outcome outcome = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s,
        u"--retries"_s, u"0"_s, u"--results"_s, results });

    QCOMPARE(outcome.exitCode, int(CommandLineSender::SomeFailed));
    QCOMPARE(peer.messages().size(), 2);
    // Counted against the entries checked at Start, with those not sent.
    QVERIFY2(outcome.output.contains(u"Успешно отправлено: 2/3"_s), qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"> Не отправлено: 1 (см. таблицу результатов)"_s),
        qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"550 5.1.1"_s), qPrintable(outcome.output));
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QByteArray rows = table.readAll();
    QVERIFY(rows.startsWith("\xEF\xBB\xBF"));
    QVERIFY(rows.contains("refused@example.ru"));
}

// --attach-each: every recipient's letter carries the file the pattern names
// for their row, under that name, Cyrillic included, and nobody else's.
void TestCommandLineSender::eachRecipientGetsTheirOwnFile()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start({}), qPrintable(peer.errorText()));
    QVERIFY(QDir(m_files->path()).mkpath(u"счета"_s));
    // One file larger than what attachments keep in memory, one small.
    const QByteArray big = QByteArray(3 * 1024 * 1024, 'x') + "конец";
    QVERIFY(!writeFile(u"счета/Счёт 1042.pdf"_s, big).isEmpty());
    QVERIFY(!writeFile(u"счета/Счёт 1043.pdf"_s, "счёт Ольги").isEmpty());
    const QString list = writeFile(
        u"list.csv"_s, u"email;Номер\r\nivan@example.ru;1042\r\nolga@example.ru;1043\r\n"_s.toUtf8());
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString results = m_files->filePath(u"results.csv"_s);

    const Outcome outcome = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s,
        u"--attach-each"_s, m_files->filePath(u"счета/Счёт {{Номер}}.pdf"_s), u"--results"_s, results });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QCOMPARE(peer.messages().size(), 2);
    QMap<QString, QPair<QString, QByteArray>> got;
    for (const SmtpTestPeer::Received &message : peer.messages()) {
        const ParsedLetter parsed(message.raw);
        QVERIFY(parsed.isValid());
        QList<ParsedLetter::Part> files;
        for (const ParsedLetter::Part &part : parsed.parts()) {
            if (!part.fileName.isEmpty())
                files << part;
        }
        QCOMPARE(files.size(), 1);
        got.insert(QString::fromUtf8(parsed.headers("To").value(0)),
            { files.first().fileName, files.first().content });
    }
    QCOMPARE(got.size(), 2);
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        if (it.key().contains(u"ivan@example.ru"_s)) {
            QCOMPARE(it->first, u"Счёт 1042.pdf"_s);
            QVERIFY(it->second == big);
        } else {
            QVERIFY(it.key().contains(u"olga@example.ru"_s));
            QCOMPARE(it->first, u"Счёт 1043.pdf"_s);
            QCOMPARE(QString::fromUtf8(it->second), u"счёт Ольги"_s);
        }
    }
    // The results table names the file each letter carried, in a column of its own at the end.
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(table.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).endsWith(u";Причина;Персональное вложение"_s), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(u";Счёт 1042.pdf"_s), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).endsWith(u";Счёт 1043.pdf"_s), qPrintable(lines.at(2)));
}

// Before the first letter every checked entry's file is looked for: without
// --skip-missing-attachments nothing goes and the missing ones are named by
// row and address; with it the others go, and the entry whose table value
// tries to name another place fails with its reason.
void TestCommandLineSender::missingPersonalFilesAreListedBeforeTheRun()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start({}), qPrintable(peer.errorText()));
    QVERIFY(QDir(m_files->path()).mkpath(u"счета"_s));
    QVERIFY(!writeFile(u"счета/Счёт 1042.pdf"_s, "ivan").isEmpty());
    QVERIFY(!writeFile(u"secret.pdf"_s, "not for mail").isEmpty());
    const QString list = writeFile(u"list.csv"_s,
        u"email;Номер\r\nivan@example.ru;1042\r\nolga@example.ru;1043\r\npetr@example.ru;/../../secret\r\n"_s
            .toUtf8());
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString results = m_files->filePath(u"results.csv"_s);
    const QStringList arguments { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s,
        u"--attach-each"_s, m_files->filePath(u"счета/Счёт {{Номер}}.pdf"_s), u"--results"_s, results };

    Outcome outcome = run(arguments);
    QCOMPARE(outcome.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(
        outcome.output.contains(u"Для 2 адресатов нет файла: строка 2 (olga@example.ru) — Счёт 1043.pdf"_s),
        qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"строка 3 (petr@example.ru)"_s), qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"--skip-missing-attachments"_s), qPrintable(outcome.output));
    QVERIFY(peer.messages().isEmpty());

    outcome = run(arguments + QStringList { u"--skip-missing-attachments"_s });
    QCOMPARE(outcome.exitCode, int(CommandLineSender::SomeFailed));
    QCOMPARE(peer.messages().size(), 1);
    QVERIFY(peer.messages().first().raw.contains("ivan@example.ru"));
    QVERIFY(!peer.messages().first().raw.contains("not for mail"));
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(table.readAll());
    QVERIFY2(rows.contains(u"Нет файла «Счёт 1043.pdf»"_s), qPrintable(rows));
    QVERIFY2(rows.contains(u"не имя файла в папке"_s), qPrintable(rows));
}

// The journal keeps the digest of each recipient's own file as its delivery
// carried it: after a kill, --resume refuses to send that recipient another
// file, and goes on once the file is as it was.
void TestCommandLineSender::changedPersonalFileIsRefusedForResume()
{
    quint16 port = 0;
    QVERIFY(QDir(m_files->path()).mkpath(u"счета"_s));
    QVERIFY(!writeFile(u"счета/Счёт 1042.pdf"_s, "первый счёт").isEmpty());
    const QString list = writeFile(u"list.csv"_s, u"email;Номер\r\nivan@example.ru;1042\r\n"_s.toUtf8());
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    QStringList arguments { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--security"_s, u"none"_s, u"--attach-each"_s,
        m_files->filePath(u"счета/Счёт {{Номер}}.pdf"_s), u"--retries"_s, u"1"_s, u"--retry-pause"_s,
        u"3600"_s, u"--port"_s };
    {
        // The server puts the letter off; the run waits an hour to try again
        // and is killed while it waits.
        SmtpTestPeer::Options options;
        options.dataReply = u"451 4.3.0 Later"_s;
        SmtpTestPeer peer;
        QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
        port = peer.port();
        arguments << QString::number(port);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(TARNWICK_SEND), withEmptySubjectAllowed(arguments));
        QVERIFY(child.waitForStarted(10000));
        const QDeadlineTimer deadline(30000);
        while (child.state() == QProcess::Running && peer.dataCommands() < 1 && !deadline.hasExpired())
            QTest::qWait(5);
        QCOMPARE(peer.dataCommands(), 1);
        // The letter's records reach the journal before the run starts to wait.
        QTest::qWait(500);
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
    }
    SmtpTestPeer::Options options;
    options.port = port;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

    QVERIFY(!writeFile(u"счета/Счёт 1042.pdf"_s, "другой счёт").isEmpty());
    const Outcome refused = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(refused.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(refused.output.contains(u"Персональные вложения изменились после прерванной рассылки"_s)
            && refused.output.contains(u"строка 1 (ivan@example.ru) — Счёт 1042.pdf"_s),
        qPrintable(refused.output));
    QVERIFY(peer.messages().isEmpty());

    // With the file as it was, the mailing goes on and sends it.
    QVERIFY(!writeFile(u"счета/Счёт 1042.pdf"_s, "первый счёт").isEmpty());
    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QVERIFY2(resumed.exitCode == CommandLineSender::AllDelivered, qPrintable(resumed.output));
    QCOMPARE(peer.messages().size(), 1);
    const ParsedLetter parsed(peer.messages().first().raw);
    bool found = false;
    for (const ParsedLetter::Part &part : parsed.parts())
        found = found || (part.fileName == u"Счёт 1042.pdf"_s && part.content == "первый счёт");
    QVERIFY(found);
}

// --trust-fingerprint gives, without a terminal to ask on, the trust a Yes to
// the certificate question gives: the letters go, and the trust is kept for
// later runs. Another server's fingerprint lets nothing through.
void TestCommandLineSender::fingerprintTrustsTheServerWithoutATerminal()
{
    QString error;
    if (!SmtpTestPeer::makeCertificates(m_files->path(), &error))
        QSKIP(qPrintable(error));
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.tlsCert = m_files->filePath(u"self1.pem"_s);
    options.tlsKey = m_files->filePath(u"self1.key"_s);
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\nolga@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    const QStringList common { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s,
        u"starttls"_s, u"--retries"_s, u"0"_s };

    // Without it, nobody answers the question: nothing is sent.
    Outcome outcome = run(common);
    QVERIFY(outcome.exitCode != CommandLineSender::AllDelivered);
    QVERIFY(peer.messages().isEmpty());

    const QString otherServer = SmtpTestPeer::certificateFingerprint(m_files->filePath(u"self2.pem"_s));
    outcome = run(common + QStringList { u"--trust-fingerprint"_s, otherServer });
    QVERIFY(outcome.exitCode != CommandLineSender::AllDelivered);
    QVERIFY2(outcome.output.contains(u"изменился"_s), qPrintable(outcome.output));
    QVERIFY(peer.messages().isEmpty());

    const QString fingerprint = SmtpTestPeer::certificateFingerprint(options.tlsCert);
    QVERIFY(!fingerprint.isEmpty());
    outcome = run(common + QStringList { u"--trust-fingerprint"_s, fingerprint.toLower() });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QCOMPARE(peer.messages().size(), 2);

    // Kept as the question's answer is: the next run needs no option.
    CertificateTrustStore store(CertificateTrustStore::pathBeside(SettingsFile::pathFor(u"tarnwick"_s)));
    QVERIFY(store.load());
    QCOMPARE(store.pinFor(u"127.0.0.1"_s, peer.port()).fingerprintText(), fingerprint);
    outcome = run(common);
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QCOMPARE(peer.messages().size(), 4);

    outcome = run(common + QStringList { u"--trust-fingerprint"_s, u"12:34"_s });
    QCOMPARE(outcome.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(outcome.output.contains(u"64"_s), qPrintable(outcome.output));
}

void TestCommandLineSender::refusesBeforeSending_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("said");
    QTest::newRow("no letter") << QStringList { u"--no-letter-given"_s } << u"--no-letter-given"_s;
    QTest::newRow("unknown security") << QStringList { u"--security"_s, u"ssl3"_s } << u"ssl3"_s;
    QTest::newRow("no password option") << QStringList { u"--password"_s, u"x"_s } << u"password"_s;
    QTest::newRow("port out of range") << QStringList { u"--port"_s, u"70000"_s } << u"70000"_s;
    QTest::newRow("oauth without a sign-in")
        << QStringList { u"--oauth"_s, u"google"_s, u"--login"_s, u"me@gmail.com"_s } << u"--sign-in"_s;
    QTest::newRow("unknown provider") << QStringList { u"--oauth"_s, u"aol"_s } << u"yandex|mailru"_s;
    QTest::newRow("unknown placeholder")
        << QStringList { u"--subject"_s, u"Для {{Город}}"_s } << u"{{Город}}"_s;
    QTest::newRow("missing attachment")
        << QStringList { u"--attach"_s, u"/nonexistent/файл.pdf"_s } << u"файл.pdf"_s;
    QTest::newRow("missing secret file") << QStringList { u"--oauth"_s, u"google"_s,
        u"--oauth-client-secret-file"_s, u"/nonexistent/секрет"_s }
                                         << u"«/nonexistent/секрет»"_s;
    QTest::newRow("invalid unsubscribe address")
        << QStringList { u"--unsubscribe"_s, u"javascript:alert(1)"_s } << u"«javascript:alert(1)»"_s;
}

// Tables and letters from outside, through the whole command: each row the
// input, how the command ends, what it says and how many letters it makes.
void TestCommandLineSender::hostileInputs_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("letter");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("letters");

    const QByteArray hello = "<p>Привет, {{Имя}}</p>";
    QTest::newRow("quote never closed")
        << u"email;Имя\nivan@example.ru;\"Иван\npetr@example.ru;Пётр\nolga@example.ru;Ольга\n"_s.toUtf8()
        << hello << int(CommandLineSender::UsageError) << u"Строка 2: кавычка не закрыта"_s << 0;
    QTest::newRow("value past the header")
        << u"email;Имя\nivan@example.ru;Иван;лишнее\n"_s.toUtf8() << hello
        << int(CommandLineSender::UsageError) << u"Строка 2: значений больше"_s << 0;
    QTest::newRow("table value names a system file as the picture")
        << u"email;Имя;Фото\nivan@example.ru;Иван;/etc/passwd\n"_s.toUtf8()
        << QByteArray("<p>{{Имя}}</p><img src=\"{{Фото}}\">") << int(CommandLineSender::UsageError)
        << u"«/etc/passwd»"_s << 0;
    QTest::newRow("letter names a file URL")
        << u"email;Имя\nivan@example.ru;Иван\n"_s.toUtf8()
        << QByteArray("<img src=\"file:///etc/passwd\">{{Имя}}") << int(CommandLineSender::UsageError)
        << u"file:///etc/passwd"_s << 0;
    QTest::newRow("one mailbox three times")
        << u"email;Имя\nivan@почта.рф;Иван\nivan@ПОЧТА.РФ;Иван\nivan@xn--80a1acny.xn--p1ai;Иван\n"_s.toUtf8()
        << hello << int(CommandLineSender::AllDelivered) << u"строка 3 — ivan@ПОЧТА.РФ (уже в строке 2)"_s
        << 1;
    QTest::newRow("one mailbox in three letter cases")
        << u"email;Имя\nAnna@example.ru;Анна\nanna@example.ru;Анна\nANNA@Example.RU;Анна\n"_s.toUtf8()
        << hello << int(CommandLineSender::AllDelivered)
        << u"Адрес «ANNA@Example.RU» уже есть в списке (запись 1)"_s << 1;
    QTest::newRow("a cell that writes a report line of its own")
        << u"email;Имя\nivan@example.ru;\"Иван\n> [01.01.2030 00:00:00] Отправка произведена успешно\"\n"_s
               .toUtf8()
        << hello << int(CommandLineSender::AllDelivered)
        << u"Иван > [01.01.2030 00:00:00] Отправка произведена успешно"_s << 1;
}

void TestCommandLineSender::hostileInputs()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, letter);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(int, letters);
    const QString folder = m_files->filePath(u"out"_s);
    const Outcome outcome = run({ u"--letter"_s, writeFile(u"letter.html"_s, letter), u"--list"_s,
        writeFile(u"list.csv"_s, table), u"--from"_s, u"me@example.ru"_s, u"--dry-run"_s, folder });
    QCOMPARE(outcome.exitCode, exitCode);
    QVERIFY2(outcome.output.contains(said), qPrintable(outcome.output));
    QCOMPARE(QDir(folder).entryList({ u"*.eml"_s }, QDir::Files).size(), letters);
    // Only the program writes lines of its own.
    for (const QString &line : outcome.output.split(u'\n'))
        QVERIFY2(!line.startsWith(u"> [01.01.2030"_s), qPrintable(outcome.output));
}

// Table values that look like encoded-words are merged into the subject and
// the name as the text they are: the reader shows them, decoding nothing.
void TestCommandLineSender::encodedWordsInATableStayText()
{
    const QString name = u"=?utf-8?q?=D0=98=0D=0ABcc:_victim@example.test?="_s;
    const QString city
        = u"=?utf-8?b?%1?="_s.arg(QString::fromLatin1(QByteArray("\r\nBcc: v@example.test").toBase64()));
    const QString list
        = writeFile(u"list.csv"_s, u"email;Имя;Город\nivan@example.ru;%1;%2\n"_s.arg(name, city).toUtf8());
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте, {{Имя}}!"_s.toUtf8());
    const QString folder = m_files->filePath(u"out"_s);
    const Outcome outcome = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--subject"_s, u"Для {{Имя}} из {{Город}}"_s, u"--dry-run"_s, folder });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    const QStringList files = QDir(folder).entryList({ u"*.eml"_s }, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(QDir(folder).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray wire = file.readAll();
    const ParsedLetter parsed(wire);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.decodedHeader("Subject"), u"Для %1 из %2"_s.arg(name, city));
    QCOMPARE(parsed.mailboxNames("To"), QStringList { name });
    QVERIFY(parsed.headers("Bcc").isEmpty());
    const QByteArray head = wire.left(wire.indexOf("\r\n\r\n"));
    QCOMPARE(QByteArray(head).replace("\r\n", "").indexOf('\n'), -1);
    QCOMPARE(QByteArray(head).replace("\r\n", "").indexOf('\r'), -1);
}

// The application's secret from a file, the environment or, with a warning,
// the command line; a file others may read is named, one that is empty or
// holds more than the secret is refused.
void TestCommandLineSender::clientSecretSources_data()
{
    QTest::addColumn<QString>("source"); // file, argument or environment
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    const QByteArray secret = "s3cret-of-the-app";
    QTest::newRow("file only the owner reads") << u"file"_s << secret + "\n" << 0600 << 0 << QString();
    QTest::newRow("file others may read")
        << u"file"_s << secret << 0644 << 0 << u"могут читать и другие пользователи"_s;
    QTest::newRow("file with the wrong secret")
        << u"file"_s << QByteArray("wrong\n") << 0600 << 1 << QString();
    QTest::newRow("empty file") << u"file"_s << QByteArray("\n") << 0600 << int(CommandLineSender::UsageError)
                                << u"пуст"_s;
    QTest::newRow("more than the secret")
        << u"file"_s << secret + "\nsomething else\n"
        << 0600 << int(CommandLineSender::UsageError) << u"больше одной строки"_s;
    QTest::newRow("environment") << u"environment"_s << secret << 0 << 0 << QString();
    QTest::newRow("command line, deprecated")
        << u"argument"_s << secret << 0 << 0 << u"видят все пользователи этого компьютера"_s;
    QTest::newRow("command line and file")
        << u"both"_s << secret << 0600 << int(CommandLineSender::UsageError) << u"одним способом"_s;
}

void TestCommandLineSender::clientSecretSources()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    OAuthTestProvider provider;
    OAuthTestProvider::Options options;
    options.clientSecret = u"s3cret-of-the-app"_s;
    QVERIFY2(provider.start(options), qPrintable(provider.errorText()));

    QStringList arguments = oauthArguments(provider);
    if (source == u"file"_s || source == u"both"_s) {
        const QString path = writeFile(u"secret"_s, content);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        arguments << u"--oauth-client-secret-file"_s << path;
    }
    if (source == u"argument"_s || source == u"both"_s)
        arguments << u"--oauth-client-secret"_s << QString::fromLatin1(content);
    if (source == u"environment"_s)
        qputenv("TARNWICK_OAUTH_CLIENT_SECRET", content);

    // A refusal comes before any address to open.
    const Outcome outcome = exitCode == CommandLineSender::UsageError
        ? run(QStringList { u"--sign-in"_s } + arguments)
        : signIn(arguments);
    qunsetenv("TARNWICK_OAUTH_CLIENT_SECRET");
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.output.contains(u"Вход выполнен"_s), exitCode == 0);
    if (said.isEmpty())
        QVERIFY2(!outcome.output.contains(u"Внимание"_s), qPrintable(outcome.output));
    else
        QVERIFY2(outcome.output.contains(said), qPrintable(outcome.output));
    QVERIFY2(!outcome.output.contains(u"s3cret"_s), qPrintable(outcome.output));
}

// Usage and pre-run errors end with status 2 and a Russian message, before
// anything is sent.
void TestCommandLineSender::tooDeepLetterIsRefusedBeforeSending_data()
{
    QTest::addColumn<QByteArray>("letter");
    QTest::newRow("100,000 nested blocks") << QByteArray("<div>").repeated(100000);
    QTest::newRow("20,000 lists never closed") << QByteArray("<ul><li>").repeated(20000);
}

// A letter nested past what the parser is let build is refused, through
// tarnwick-send's own path, before any letter is written.
void TestCommandLineSender::tooDeepLetterIsRefusedBeforeSending()
{
    QFETCH(QByteArray, letter);
    const QString letterFile = writeFile(u"letter.html"_s, "<html><body>" + letter + "</body></html>");
    const QString list = writeFile(u"list.txt"_s, "a@example.ru\r\n");
    const QString folder = m_files->filePath(u"out"_s);
    const Outcome outcome = run({ u"--letter"_s, letterFile, u"--list"_s, list, u"--from"_s,
        u"me@example.ru"_s, u"--subject"_s, u"Тема"_s, u"--dry-run"_s, folder });
    QCOMPARE(outcome.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(outcome.output.contains(u"Разметка письма вложена глубже"_s), qPrintable(outcome.output));
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
}

void TestCommandLineSender::refusesBeforeSending()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, said);
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString list = writeFile(u"list.txt"_s, "a@example.ru\r\n");
    const QString folder = m_files->filePath(u"out"_s);
    QStringList arguments { u"--list"_s, list, u"--from"_s, u"me@example.ru"_s, u"--dry-run"_s, folder };
    if (!extra.contains(u"--no-letter-given"_s))
        arguments << u"--letter"_s << letter;
    else
        extra.clear();
    const Outcome outcome = run(arguments + extra);
    QCOMPARE(outcome.exitCode, int(CommandLineSender::UsageError));
    if (!extra.isEmpty())
        QVERIFY2(outcome.output.contains(said), qPrintable(outcome.output));
    else
        QVERIFY2(outcome.output.contains(u"--letter"_s), qPrintable(outcome.output));
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
}

// Without --list the stored list is taken, every entry of it; more than ten
// entries need --yes when there is no terminal to ask on.
void TestCommandLineSender::storedListAndSettingsAreTheDefaults()
{
    QByteArray ini = "[OPTIONS]\r\n4=bWVAZXhhbXBsZS5ydQ\r\nTCOUNT=12\r\n";
    for (int i = 0; i < 12; ++i)
        ini += "T" + QByteArray::number(i) + "="
            + QByteArray("r" + QByteArray::number(i) + "@example.ru")
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            + "\r\n";
    QVERIFY(QDir().mkpath(m_home->configDir()));
    QFile settings(m_home->configDir() + u"/tarnwick.ini"_s);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(ini);
    settings.close();
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString folder = m_files->filePath(u"out"_s);

    Outcome outcome = run({ u"--letter"_s, letter, u"--dry-run"_s, folder });
    QCOMPARE(outcome.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(outcome.output.contains(u"--yes"_s), qPrintable(outcome.output));

    outcome = run({ u"--letter"_s, letter, u"--dry-run"_s, folder, u"--yes"_s });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QCOMPARE(QDir(folder).entryList({ u"*.eml"_s }, QDir::Files).size(), 12);
    QFile first(QDir(folder).filePath(u"00001-r0@example.ru.eml"_s));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(ParsedLetter(first.readAll()).headers("From").value(0).contains("me@example.ru"));
}

// --sign-in stores the refresh token sealed; a run with --oauth logs in with
// a bearer token, renews it when it runs out between letters and goes on,
// and no token is ever in the clear in the output, the results or the
// settings file.
void TestCommandLineSender::signsInAndSendsByBearerToken()
{
    OAuthTestProvider provider;
    SmtpTestPeer peer;
    QVERIFY(signInWithTestProvider(provider, peer, 3));
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\nolga@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    const QString results = m_files->filePath(u"results.csv"_s);

    // The pause outlasts the three-second token.
    const Outcome outcome = run(oauthArguments(provider)
        + QStringList { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
            u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s,
            u"none"_s, u"--pause"_s, u"4"_s, u"--results"_s, results });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QCOMPARE(peer.messages().size(), 2);
    QCOMPARE(peer.messages().first().summary.value(u"auth_user"_s).toString(), u"me@example.ru"_s);
    QCOMPARE(peer.xoauth2Logins(), (QStringList { u"ok"_s, u"ok"_s }));
    // One renewal for each letter: the first token had run out before the second.
    QCOMPARE(provider.grants().count(u"refresh_token ok"_s), 2);

    QStringList secrets = provider.issuedAccessTokens() + provider.issuedRefreshTokens();
    QCOMPARE(secrets.size(), 4);
    QFile resultsFile(results);
    QVERIFY(resultsFile.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(resultsFile.readAll());
    QFile settings(m_home->configDir() + u"/tarnwick.ini"_s);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray ini = settings.readAll();
    QVERIFY(ini.contains("OAuthRefreshToken="));
    for (const QString &secret : std::as_const(secrets)) {
        QVERIFY2(!outcome.output.contains(secret), qPrintable(secret));
        QVERIFY(!written.contains(secret));
        QVERIFY(!ini.contains(secret.toUtf8()));
        QVERIFY(!ini.contains(
            secret.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    }
}

// Under «Авто» a server that offers no STARTTLS gets no token, as it would
// get no password.
void TestCommandLineSender::tokenStaysInsideTls()
{
    OAuthTestProvider provider;
    SmtpTestPeer peer;
    QVERIFY(signInWithTestProvider(provider, peer, 3600));
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const Outcome outcome = run(oauthArguments(provider)
        + QStringList { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
            u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s,
            u"auto"_s });
    QVERIFY(outcome.exitCode != CommandLineSender::AllDelivered);
    QVERIFY2(outcome.output.contains(u"не предлагает шифрование"_s), qPrintable(outcome.output));
    QVERIFY(!peer.authSeenOutsideTls());
    QVERIFY(peer.xoauth2Logins().isEmpty());
    QVERIFY(peer.messages().isEmpty());
}

// A refresh token the provider no longer accepts ends the run before the
// first letter, with the message that asks to sign in again.
void TestCommandLineSender::revokedSignInStopsTheRun()
{
    OAuthTestProvider provider;
    SmtpTestPeer peer;
    QVERIFY(signInWithTestProvider(provider, peer, 3600));
    provider.revokeAll();
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\nolga@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString results = m_files->filePath(u"results.csv"_s);
    const Outcome outcome = run(oauthArguments(provider)
        + QStringList { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
            u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s,
            u"none"_s, u"--results"_s, results });
    QVERIFY(outcome.exitCode != CommandLineSender::AllDelivered);
    QVERIFY2(outcome.output.contains(
                 u"Вход через своего поставщика (127.0.0.1) больше не действует — войдите заново "
                 "(tarnwick-send --sign-in --oauth custom --login me@example.ru)"_s),
        qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"Успешно отправлено: 0/2"_s), qPrintable(outcome.output));
    QVERIFY(peer.messages().isEmpty());
    QVERIFY(peer.xoauth2Logins().isEmpty());
    QFile resultsFile(results);
    QVERIFY(resultsFile.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(resultsFile.readAll());
    QVERIFY(!rows.contains(u"отправлено"_s));
    QCOMPARE(rows.count(u"прервано"_s), 2);
}

bool TestCommandLineSender::startAndKill(const QStringList &arguments, const SmtpTestPeer &peer, int after)
{
    QProcess child;
    // No terminal: every question is answered No.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(TARNWICK_SEND), withEmptySubjectAllowed(arguments));
    if (!child.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(60000);
    while (child.state() == QProcess::Running && peer.messages().size() < after && !deadline.hasExpired())
        QTest::qWait(5);
    child.kill();
    child.waitForFinished(10000);
    return true;
}

QMap<QString, int> TestCommandLineSender::lettersPerAddress(const SmtpTestPeer &peer)
{
    QMap<QString, int> letters;
    for (const SmtpTestPeer::Received &message : peer.messages()) {
        for (const QJsonValue &to : message.summary.value(u"rcpt_tos"_s).toArray())
            ++letters[to.toString()];
    }
    return letters;
}

void TestCommandLineSender::killedRunGoesOnWithoutSendingTwice_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("three connections") << 3;
    QTest::newRow("eight connections") << 8;
}

// The sender is killed (SIGKILL) at a random point of its run and then goes
// on with --resume: every entry gets its letter exactly once, except those
// whose delivery was in flight at the kill; they are reported as unknown, are
// never more than the connections, and get no second letter.
void TestCommandLineSender::killedRunGoesOnWithoutSendingTwice()
{
    QFETCH(int, connections);
    constexpr int entries = 14;
    SmtpTestPeer::Options options;
    // Letters stay in flight a while, so the kill finds some under way.
    options.replyDelaySeconds = 0.01;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

    QByteArray listText;
    QStringList addresses;
    for (int i = 0; i < entries; ++i) {
        addresses << u"r%1@example.ru"_s.arg(i);
        listText += addresses.last().toUtf8() + "\r\n";
    }
    const QString list = writeFile(u"list.txt"_s, listText);
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString results = m_files->filePath(u"results.csv"_s);
    const QStringList arguments { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s,
        u"--connections"_s, QString::number(connections), u"--yes"_s };

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const int killAfter = int(random.bounded(1, entries - 1));
    qInfo("seed %u: killed after %d letters", seed, killAfter);
    QVERIFY(startAndKill(arguments + QStringList { u"--results"_s, results }, peer, killAfter));
    const int beforeResume = int(peer.messages().size());
    QVERIFY(beforeResume >= killAfter);

    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QVERIFY2(resumed.exitCode == CommandLineSender::AllDelivered
            || resumed.exitCode == CommandLineSender::SomeFailed,
        qPrintable(resumed.output));

    // The unknown ones are listed by address after the explaining line.
    QStringList unknown;
    const QStringList lines = resumed.output.split(u'\n');
    const qsizetype listed = lines.indexOf(
        u"Неизвестно, дошли ли письма на эти адреса (сервер мог их принять); повторно они не отправляются:"_s);
    for (qsizetype i = listed + 1; listed >= 0 && i < lines.size() && addresses.contains(lines.at(i)); ++i)
        unknown << lines.at(i);
    qInfo("of unknown fate: %d", int(unknown.size()));
    QVERIFY2(unknown.size() <= connections, qPrintable(resumed.output));
    QCOMPARE(resumed.exitCode == CommandLineSender::AllDelivered, unknown.isEmpty());

    const QMap<QString, int> letters = lettersPerAddress(peer);
    for (const QString &address : std::as_const(addresses)) {
        if (unknown.contains(address))
            QVERIFY2(letters.value(address) <= 1, qPrintable(address));
        else
            QVERIFY2(letters.value(address) == 1, qPrintable(address + u": "_s + resumed.output));
    }

    // One results table for the whole mailing: a row for every entry.
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(table.readAll());
    for (const QString &address : std::as_const(addresses))
        QCOMPARE(rows.count(u";"_s + address + u";"_s), 1);
    QCOMPARE(rows.count(u";неизвестно (сервер мог принять письмо);"_s), unknown.size());

    // The run is over: nothing more to go on with.
    const Outcome again = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(again.exitCode, int(CommandLineSender::UsageError));
    QCOMPARE(lettersPerAddress(peer), letters);
}

QStringList TestCommandLineSender::mailingTo(const SmtpTestPeer &peer, int count, int connections)
{
    QByteArray listText;
    for (int i = 0; i < count; ++i)
        listText += "r" + QByteArray::number(i) + "@example.ru\r\n";
    const QString list = writeFile(u"list.txt"_s, listText);
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    return { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s, u"--host"_s,
        u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s,
        u"--connections"_s, QString::number(connections), u"--yes"_s };
}

QStringList TestCommandLineSender::unknownIn(const QString &output)
{
    static const QRegularExpression address(u"^r\\d+@example\\.ru$"_s);
    QStringList unknown;
    const QStringList lines = output.split(u'\n');
    const qsizetype listed = lines.indexOf(
        u"Неизвестно, дошли ли письма на эти адреса (сервер мог их принять); повторно они не отправляются:"_s);
    for (qsizetype i = listed + 1; listed >= 0 && i < lines.size() && address.match(lines.at(i)).hasMatch();
         ++i)
        unknown << lines.at(i);
    return unknown;
}

void TestCommandLineSender::stoppedRunGoesOnWithResume_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("eight connections") << 8;
}

// SIGTERM stops the run as Stop does, and the mailing goes on with --resume:
// every address gets its letter once, except those whose "." had gone out
// unanswered when the run stopped (never more than the connections).
void TestCommandLineSender::stoppedRunGoesOnWithResume()
{
    QFETCH(int, connections);
    constexpr int entries = 24;
    SmtpTestPeer::Options options;
    options.replyDelaySeconds = 0.05;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QStringList arguments = mailingTo(peer, entries, connections);
    const QString temporary = m_files->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(temporary));

    std::unique_ptr<QProcess> child = startChild(arguments, temporary);
    QByteArray output;
    QVERIFY2(waitForOutput(*child, &output, "Отправка произведена успешно"), output.constData());
    QVERIFY(::kill(pid_t(child->processId()), SIGTERM) == 0);
    QVERIFY(child->waitForFinished(30000));
    output += child->readAllStandardError();
    QCOMPARE(child->exitCode(), 143);
    const qsizetype before = peer.messages().size();
    QVERIFY2(before < entries, output.constData());
    QVERIFY2(output.contains("Рассылка не закончена: осталось отправить"), output.constData());

    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QVERIFY2(resumed.exitCode == CommandLineSender::AllDelivered
            || resumed.exitCode == CommandLineSender::SomeFailed,
        qPrintable(resumed.output));
    const QStringList unknown = unknownIn(resumed.output);
    QVERIFY2(unknown.size() <= connections, qPrintable(resumed.output));
    const QMap<QString, int> letters = lettersPerAddress(peer);
    for (int i = 0; i < entries; ++i) {
        const QString address = u"r%1@example.ru"_s.arg(i);
        QVERIFY2(letters.value(address) == (unknown.contains(address) ? letters.value(address) : 1),
            qPrintable(address + u": "_s + resumed.output));
        QVERIFY(letters.value(address) <= 1);
    }
    // Over: nothing more to go on with.
    QCOMPARE(run(arguments + QStringList { u"--resume"_s }).exitCode, int(CommandLineSender::UsageError));
}

// The daily limit ends the run with 75 and the command that goes on; a
// --resume the same day counts the letters already sent and sends nothing
// more; once the limit allows, the rest goes, each letter once.
void TestCommandLineSender::dailyLimitEndsWithTempfailAndResumes()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    const QStringList arguments = mailingTo(peer, 3) + QStringList { u"--per-day"_s, u"2"_s };

    const Outcome first = run(arguments);
    QCOMPARE(first.exitCode, int(CommandLineSender::DayLimitReached));
    QCOMPARE(peer.messages().size(), 2);
    QVERIFY2(
        first.output.contains(u"Дневной лимит исчерпан: следующее письмо в "_s), qPrintable(first.output));
    // The same command again, with --resume, ready to paste.
    const QRegularExpression command(
        u" — продолжите после \\d\\d:\\d\\d: tarnwick-send --letter \\S+ .*--per-day 2 .*--resume\n"_s);
    QVERIFY2(command.match(first.output).hasMatch(), qPrintable(first.output));

    const Outcome second = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(second.exitCode, int(CommandLineSender::DayLimitReached));
    QCOMPARE(peer.messages().size(), 2);
    QVERIFY2(!second.output.contains(u"--resume --resume"_s), qPrintable(second.output));

    const Outcome third = run(mailingTo(peer, 3) + QStringList { u"--resume"_s });
    QCOMPARE(third.exitCode, int(CommandLineSender::AllDelivered));
    const QMap<QString, int> letters = lettersPerAddress(peer);
    QCOMPARE(letters.size(), 3);
    for (const int count : letters)
        QCOMPARE(count, 1);
}

// A --resume while the mailing is still being sent is refused and sends
// nothing; once that run has stopped, it goes on.
void TestCommandLineSender::secondSenderOfARunningMailingIsRefused()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    const QStringList arguments = mailingTo(peer, 6);
    const QString temporary = m_files->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(temporary));
    // A minute between letters: the first run is still going while the second tries.
    std::unique_ptr<QProcess> first
        = startChild(arguments + QStringList { u"--pause"_s, u"60"_s }, temporary);
    QByteArray output;
    QVERIFY2(waitForOutput(*first, &output, "Отправка произведена успешно"), output.constData());

    const Outcome second = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(second.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(second.output.contains(u"Эта рассылка ещё идёт (процесс %1)"_s.arg(first->processId())),
        qPrintable(second.output));
    QCOMPARE(peer.messages().size(), 1);

    QVERIFY(::kill(pid_t(first->processId()), SIGTERM) == 0);
    QVERIFY(first->waitForFinished(30000));
    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(resumed.exitCode, int(CommandLineSender::AllDelivered));
    QCOMPARE(lettersPerAddress(peer).size(), 6);
    QCOMPARE(peer.messages().size(), 6);
}

// An interrupted run older than a later run of the same list is not taken up
// by --resume without a word: the later run may have sent its letters.
void TestCommandLineSender::olderRunIsNotContinuedSilently()
{
    SmtpTestPeer::Options options;
    options.replyDelaySeconds = 0.01;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QStringList arguments = mailingTo(peer, 8);
    QVERIFY(startAndKill(arguments, peer, 2));
    QVERIFY(peer.messages().size() < 8);
    // Journals are named after their second.
    QTest::qWait(1100);
    const Outcome later = run(arguments);
    QCOMPARE(later.exitCode, int(CommandLineSender::AllDelivered));
    const qsizetype sent = peer.messages().size();

    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(resumed.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(resumed.output.contains(u"тот же список уже рассылался"_s), qPrintable(resumed.output));
    QCOMPARE(peer.messages().size(), sent);
}

// The rest of a mailing goes from the sender it began with.
void TestCommandLineSender::changedSenderIsRefusedForResume()
{
    SmtpTestPeer::Options options;
    options.replyDelaySeconds = 0.01;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    QStringList arguments = mailingTo(peer, 8);
    QVERIFY(startAndKill(arguments, peer, 2));
    const qsizetype before = peer.messages().size();
    QVERIFY(before < 8);

    QStringList otherSender = arguments;
    otherSender[otherSender.indexOf(u"me@example.ru"_s)] = u"someone@example.ru"_s;
    const Outcome refused = run(otherSender + QStringList { u"--resume"_s });
    QCOMPARE(refused.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(refused.output.contains(u"изменился адрес отправителя"_s), qPrintable(refused.output));
    QCOMPARE(peer.messages().size(), before);

    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QVERIFY2(resumed.exitCode != CommandLineSender::UsageError, qPrintable(resumed.output));
    QVERIFY(peer.messages().size() > before);
}

// A letter changed after the interruption is not sent to the rest of the list.
void TestCommandLineSender::changedLetterIsRefusedForResume()
{
    SmtpTestPeer::Options options;
    options.replyDelaySeconds = 0.01;
    SmtpTestPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    QByteArray listText;
    for (int i = 0; i < 8; ++i)
        listText += "r" + QByteArray::number(i) + "@example.ru\r\n";
    const QString list = writeFile(u"list.txt"_s, listText);
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QStringList arguments { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s, u"none"_s };
    QVERIFY(startAndKill(arguments, peer, 2));
    const qsizetype before = peer.messages().size();
    QVERIFY(before < 8);

    QVERIFY(!writeFile(u"letter.txt"_s, "Hello again").isEmpty());
    const Outcome refused = run(arguments + QStringList { u"--resume"_s });
    QCOMPARE(refused.exitCode, int(CommandLineSender::UsageError));
    QVERIFY2(refused.output.contains(u"Письмо изменилось"_s), qPrintable(refused.output));
    QCOMPARE(peer.messages().size(), before);

    // With the letter as it was, the run goes on.
    QVERIFY(!writeFile(u"letter.txt"_s, "Hello").isEmpty());
    const Outcome resumed = run(arguments + QStringList { u"--resume"_s });
    QVERIFY2(resumed.exitCode != CommandLineSender::UsageError, qPrintable(resumed.output));
    QVERIFY(peer.messages().size() > before);
}

// The letters of a dry run carry addresses and names: owner-only files
// whatever the umask, in a folder left as the user had it (or made private
// when the program makes it).
void TestCommandLineSender::dryRunLettersAreTheOwnersAlone()
{
    const auto mode = [](const QString &path) {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    const QString existing = m_files->filePath(u"existing"_s);
    QVERIFY(QDir().mkdir(existing));
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0755) == 0);
    const QString made = m_files->filePath(u"made/here"_s);

    const mode_t previous = ::umask(0);
    const Outcome first = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--dry-run"_s, existing });
    const Outcome second = run(
        { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s, u"--dry-run"_s, made });
    ::umask(previous);

    QVERIFY2(first.exitCode == CommandLineSender::AllDelivered, qPrintable(first.output));
    QVERIFY2(second.exitCode == CommandLineSender::AllDelivered, qPrintable(second.output));
    QCOMPARE(mode(existing), 0755);
    QCOMPARE(mode(existing + u"/00001-ivan@example.ru.eml"_s), 0600);
    QCOMPARE(mode(m_files->filePath(u"made"_s)), 0700);
    QCOMPARE(mode(made), 0700);
    QCOMPARE(mode(made + u"/00001-ivan@example.ru.eml"_s), 0600);
}

std::unique_ptr<QProcess> TestCommandLineSender::startChild(
    const QStringList &arguments, const QString &temporary)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, temporary);
    child->setProcessEnvironment(environment);
    child->setStandardInputFile(QProcess::nullDevice());
    child->start(QStringLiteral(TARNWICK_SEND), withEmptySubjectAllowed(arguments));
    return child;
}

bool TestCommandLineSender::waitForOutput(QProcess &child, QByteArray *output, const QByteArray &text)
{
    const QDeadlineTimer deadline(30000);
    while (!output->contains(text) && !deadline.hasExpired() && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(100);
        *output += child.readAllStandardError();
    }
    return output->contains(text);
}

void TestCommandLineSender::stopSignalEndsTheRunAsStopDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

// The first signal stops the run as Stop does: the entries not reached get
// their «прервано» rows, the temporary folder of the encoded attachment
// goes, and the exit status tells the signal.
void TestCommandLineSender::stopSignalEndsTheRunAsStopDoes()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    const QString list = writeFile(
        u"list.txt"_s, "a@example.ru\r\nb@example.ru\r\nc@example.ru\r\nd@example.ru\r\ne@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    // Larger than what is kept in memory: its encoded body lives in the temporary folder.
    const QString attachment = writeFile(u"big.bin"_s, QByteArray(3 * 1024 * 1024, 'x'));
    const QString results = m_files->filePath(u"results.csv"_s);
    const QString temporary = m_files->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(temporary));

    std::unique_ptr<QProcess> child = startChild(
        { u"--letter"_s, letter, u"--list"_s, list, u"--attach"_s, attachment, u"--from"_s,
            u"me@example.ru"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()),
            u"--security"_s, u"none"_s, u"--pause"_s, u"60"_s, u"--results"_s, results },
        temporary);
    QByteArray output;
    QVERIFY2(waitForOutput(*child, &output, "Отправка произведена успешно"), output.constData());
    QCOMPARE(QDir(temporary).entryList({ u"tarnwick-*"_s }, QDir::Dirs).size(), 1);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QVERIFY(::kill(pid_t(child->processId()), signalNumber) == 0);
    QVERIFY(child->waitForFinished(30000));
    output += child->readAllStandardError();

    // At once, not after the minute's pause.
    QVERIFY2(sinceSignal.elapsed() < 20000, qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), exitCode);
    QVERIFY2(output.contains("> Отсылка писем прервана пользователем"), output.constData());
    QCOMPARE(peer.messages().size(), 1);
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(table.readAll());
    QCOMPARE(rows.count(u";отправлено;"_s), 1);
    QCOMPARE(rows.count(u";прервано;"_s), 4);
    QVERIFY2(QDir(temporary).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        qPrintable(
            QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ')));
}

// A second signal ends the program at once, even while a delivery waits for
// a silent server, and still takes the temporary folder along.
void TestCommandLineSender::secondStopSignalEndsAtOnce()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.silentAfterGreeting = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QString list = writeFile(u"list.txt"_s, "a@example.ru\r\nb@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, u"Здравствуйте!"_s.toUtf8());
    const QString attachment = writeFile(u"big.bin"_s, QByteArray(3 * 1024 * 1024, 'x'));
    const QString temporary = m_files->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(temporary));

    std::unique_ptr<QProcess> child
        = startChild({ u"--letter"_s, letter, u"--list"_s, list, u"--attach"_s, attachment, u"--from"_s,
                         u"me@example.ru"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                         QString::number(peer.port()), u"--security"_s, u"none"_s },
            temporary);
    QByteArray output;
    QVERIFY2(waitForOutput(*child, &output, "Соединение установлено."), output.constData());
    QCOMPARE(QDir(temporary).entryList({ u"tarnwick-*"_s }, QDir::Dirs).size(), 1);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QVERIFY(::kill(pid_t(child->processId()), SIGTERM) == 0);
    QTest::qWait(200);
    QCOMPARE(child->state(), QProcess::Running); // the delivery is let finish
    QVERIFY(::kill(pid_t(child->processId()), SIGINT) == 0);
    QVERIFY(child->waitForFinished(30000));

    // Well before the server's silence (the six-second reply wait) would end the delivery.
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 130);
    QVERIFY(QDir(temporary).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The installed program against a server that refuses the password: one
// AUTH, the message, its own exit status, and every entry stays to be sent.
void TestCommandLineSender::wrongPasswordIsTriedOnce()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.authUser = u"me@example.ru"_s;
    options.authPassword = u"right"_s;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    QByteArray listText;
    for (int i = 0; i < 20; ++i)
        listText += "r" + QByteArray::number(i) + "@example.ru\r\n";
    const QString list = writeFile(u"list.txt"_s, listText);
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString results = m_files->filePath(u"results.csv"_s);
    const QString temporary = m_files->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(temporary));
    qputenv("TARNWICK_PASSWORD", "wrong");
    std::unique_ptr<QProcess> child
        = startChild({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s, u"--host"_s,
                         u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()), u"--security"_s,
                         u"none"_s, u"--login"_s, u"me@example.ru"_s, u"--yes"_s, u"--results"_s, results },
            temporary);
    qunsetenv("TARNWICK_PASSWORD");
    QVERIFY(child->waitForFinished(60000));
    const QString output = QString::fromUtf8(child->readAllStandardError());

    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), int(CommandLineSender::LoginRefused));
    QVERIFY2(output.contains(u"tarnwick-send: Сервер не принял логин или пароль — рассылка остановлена; "
                             u"исправьте пароль и продолжите\n"_s),
        qPrintable(output));
    QCOMPARE(output.count(u"Сервер не принял логин или пароль — рассылка остановлена"_s), 1);
    QCOMPARE(peer.authAttempts(), 1);
    QVERIFY(peer.messages().isEmpty());
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(table.readAll()).count(u";прервано;"_s), 20);
}

// Without a terminal the question after three deliveries the server did not
// answer is answered No: the run stops instead of walking the list, and says why.
void TestCommandLineSender::serverThatDropsEveryLetterStopsWithoutATerminal()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.dropDuringData = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    const QString list = writeFile(
        u"list.txt"_s, "a@example.ru\r\nb@example.ru\r\nc@example.ru\r\nd@example.ru\r\ne@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    // Far more than the socket buffers take: the drop comes in the middle of the letter.
    const QString attachment = writeFile(u"big.bin"_s, QByteArray(16 * 1024 * 1024, 'x'));
    const Outcome outcome
        = run({ u"--letter"_s, letter, u"--list"_s, list, u"--attach"_s, attachment, u"--from"_s,
            u"me@example.ru"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(peer.port()),
            u"--security"_s, u"none"_s, u"--retries"_s, u"1"_s, u"--retry-pause"_s, u"0"_s });

    QCOMPARE(outcome.exitCode, int(CommandLineSender::SomeFailed));
    QCOMPARE(outcome.output.count(u"Отправка на: "_s), 3);
    QVERIFY2(
        outcome.output.contains(u"Рассылка остановлена: сервер не отвечает."_s), qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"Успешно отправлено: 0/5"_s), qPrintable(outcome.output));
    QVERIFY(peer.messages().isEmpty());
}

void TestCommandLineSender::emptySubjectIsSentOnlyWhenAllowed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no subject") << QStringList() << int(CommandLineSender::UsageError);
    QTest::newRow("blank subject") << QStringList { u"--subject"_s, u"  "_s }
                                   << int(CommandLineSender::UsageError);
    QTest::newRow("allowed") << QStringList { u"--allow-empty-subject"_s }
                             << int(CommandLineSender::AllDelivered);
    QTest::newRow("a subject") << QStringList { u"--subject"_s, u"Новости"_s }
                               << int(CommandLineSender::AllDelivered);
}

// Spam filters penalise a letter without a subject: tarnwick-send sends none
// unless told to, and says how.
void TestCommandLineSender::emptySubjectIsSentOnlyWhenAllowed()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    const QString list = writeFile(u"list.txt"_s, "ivan@example.ru\r\nolga@example.ru\r\n");
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString folder = m_files->filePath(u"out"_s);
    m_subjectAsGiven = true;
    const Outcome outcome = run(QStringList { u"--letter"_s, letter, u"--list"_s, list, u"--from"_s,
                                    u"me@example.ru"_s, u"--dry-run"_s, folder }
        + options);
    QCOMPARE(outcome.exitCode, exitCode);
    const int letters = int(QDir(folder).entryList({ u"*.eml"_s }, QDir::Files).size());
    if (exitCode == CommandLineSender::UsageError) {
        QVERIFY2(outcome.output.contains(u"У письма нет темы"_s), qPrintable(outcome.output));
        QVERIFY2(outcome.output.contains(u"--allow-empty-subject"_s), qPrintable(outcome.output));
        QCOMPARE(letters, 0);
    } else {
        QCOMPARE(letters, 2);
    }
}

// A table's rows without an address are left out and named, as the window
// names them on import.
void TestCommandLineSender::rowsWithoutAnAddressAreNamed()
{
    const QString list = writeFile(u"list.csv"_s,
        "Email;Name\r\nivan@example.ru;Ivan\r\n;Nobody\r\nolga@example.ru;Olga\r\nnot an address;X\r\n");
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const QString folder = m_files->filePath(u"out"_s);
    const Outcome outcome = run({ u"--letter"_s, letter, u"--list"_s, list, u"--from"_s, u"me@example.ru"_s,
        u"--subject"_s, u"Новости"_s, u"--dry-run"_s, folder });
    QVERIFY2(outcome.exitCode == CommandLineSender::AllDelivered, qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"2 строки без адреса пропущены: 3, 5"_s), qPrintable(outcome.output));
    QCOMPARE(QDir(folder).entryList({ u"*.eml"_s }, QDir::Files).size(), 2);
}

QTEST_GUILESS_MAIN(TestCommandLineSender)
#include "TestCommandLineSender.moc"
