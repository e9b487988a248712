// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrustStore.h"
#include "CommandLineSender.h"
#include "SettingsFile.h"
#include "ParsedLetter.h"
#include "SmtpTestPeer.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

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
    void refusesBeforeSending_data();
    void refusesBeforeSending();
    void storedListAndSettingsAreTheDefaults();
    void fingerprintTrustsTheServerWithoutATerminal();

private:
    Outcome run(const QStringList &arguments);
    QString writeFile(const QString &name, const QByteArray &bytes);

    std::unique_ptr<TemporarySettingsHome> m_home;
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestCommandLineSender::init()
{
    m_home = std::make_unique<TemporarySettingsHome>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_files->isValid());
    qunsetenv("TARNWICK_PASSWORD");
}

void TestCommandLineSender::cleanup()
{
    m_files.reset();
    m_home.reset();
}

Outcome TestCommandLineSender::run(const QStringList &arguments)
{
    Outcome outcome;
    std::FILE *out = std::tmpfile();
    {
        // No terminal: every question is answered No.
        CommandLineSender sender(out, nullptr);
        QSignalSpy finished(&sender, &CommandLineSender::finished);
        sender.start(QStringList { u"tarnwick-send"_s } + arguments);
        if (!finished.wait(30000) && finished.isEmpty())
            qWarning("tarnwick-send did not finish");
        if (!finished.isEmpty())
            outcome.exitCode = finished.first().first().toInt();
    }
    std::rewind(out);
    QByteArray text;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, qsizetype(n));
    std::fclose(out);
    outcome.output = QString::fromUtf8(text);
    return outcome;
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
    // The refused entry lost its check mark, as in the window.
    QVERIFY2(outcome.output.contains(u"Успешно отправлено: 2/2"_s), qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(u"550 5.1.1"_s), qPrintable(outcome.output));
    QFile table(results);
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QByteArray rows = table.readAll();
    QVERIFY(rows.startsWith("\xEF\xBB\xBF"));
    QVERIFY(rows.contains("refused@example.ru"));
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
    QTest::newRow("unknown placeholder")
        << QStringList { u"--subject"_s, u"Для {{Город}}"_s } << u"{{Город}}"_s;
    QTest::newRow("missing attachment")
        << QStringList { u"--attach"_s, u"/nonexistent/файл.pdf"_s } << u"файл.pdf"_s;
}

// Usage and pre-run errors end with status 2 and a Russian message, before
// anything is sent.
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

QTEST_GUILESS_MAIN(TestCommandLineSender)
#include "TestCommandLineSender.moc"
