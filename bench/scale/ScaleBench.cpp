// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program over a recipient list of N entries (10000 unless
// --count says otherwise), in a temporary settings home: how long the
// settings take to load with the windows built, how long the settings dialog
// takes to open with its list laid out, and, over a mailing run to every
// entry, the event loop's stalls (a 10 ms timer's lateness) and the peak
// memory. The run goes to a delivery that answers at once from the event
// loop, or with --port to an SMTP server on 127.0.0.1 (the test peer).
// Run with QT_QPA_PLATFORM=offscreen.
#include "Application.h"
#include "EditorDocument.h"
#include "InstantDelivery.h"
#include "LatenessProbe.h"
#include "MailingRun.h"
#include "MainWindow.h"
#include "QuietPrompter.h"
#include "RecipientListEditor.h"
#include "SettingsDialog.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = 60000;

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // The settings home must be in place before anything asks for a path;
    // with the session bus hidden the password key lives in a file there.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(u"state"_s)));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-first-run --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"tarnwick"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Load, dialog, run and memory figures over a long recipient list."_s);
    parser.addHelpOption();
    const QCommandLineOption countOption(u"count"_s, u"Entries in the list."_s, u"N"_s, u"10000"_s);
    const QCommandLineOption portOption(
        u"port"_s, u"Send over SMTP to 127.0.0.1:PORT instead of the instant delivery."_s, u"PORT"_s);
    const QCommandLineOption closedOption(
        u"dialog-closed"_s, u"Close the settings dialog before the run (it stays open otherwise)."_s);
    const QCommandLineOption limitOption(
        u"run-limit"_s, u"Give up on the run after this many seconds."_s, u"S"_s, u"600"_s);
    parser.addOptions({ countOption, portOption, closedOption, limitOption });
    parser.process(app);
    const int count = parser.value(countOption).toInt();
    const int port = parser.isSet(portOption) ? parser.value(portOption).toInt() : 0;
    if (count <= 0 || port < 0 || port > 65535) {
        std::fprintf(stderr, "--count must be positive and --port a port number\n");
        return 2;
    }

    // The settings file, written by the program's own writer.
    QString settingsPath;
    {
        SettingsSnapshot snapshot;
        snapshot.mail.senderAddress = u"sender@example.test"_s;
        snapshot.mail.senderName = u"Отправитель"_s;
        snapshot.mail.smtpHost = u"127.0.0.1"_s;
        snapshot.mail.smtpPort = port > 0 ? port : 25;
        snapshot.mail.replyWaitMs = 6000;
        snapshot.mail.subject = u"Проверка"_s;
        snapshot.mail.security = ConnectionSecurity::None;
        snapshot.mail.retries = 0;
        snapshot.recipients.reserve(count);
        for (int i = 0; i < count; ++i)
            snapshot.recipients << u"rcpt%1@example.test[Получатель %1]"_s.arg(i);
        SettingsStore store;
        QString error;
        if (!store.save(snapshot, &error)) {
            std::fprintf(stderr, "settings not written: %s\n", qUtf8Printable(error));
            return 1;
        }
        settingsPath = store.path();
    }
    std::printf("entries: %d\n", count);
    figure("settings file", double(QFileInfo(settingsPath).size()) / 1024.0, "KB");
    {
        // The file alone, read as the program reads it at start.
        SettingsStore store;
        SettingsSnapshot loaded;
        QElapsedTimer timer;
        timer.start();
        store.load(&loaded);
        figure("settings load alone", elapsedMs(timer), "ms");
        if (loaded.recipients.size() != count) {
            std::fprintf(stderr, "the file gave %lld entries\n", qlonglong(loaded.recipients.size()));
            return 1;
        }
    }

    QuietPrompter prompter;
    QElapsedTimer timer;
    timer.start();
    Application program(prompter);
    figure("start (settings and windows built)", elapsedMs(timer), "ms");
    program.mainWindow().show();
    if (!QTest::qWaitForWindowExposed(&program.mainWindow(), WaitMs)) {
        std::fprintf(stderr, "the main window did not show\n");
        return 1;
    }
    figure("start to main window shown", elapsedMs(timer), "ms");
    if (!QTest::qWaitFor([&] { return program.mainWindow().letter()->hasDocument(); }, WaitMs)) {
        std::fprintf(stderr, "the letter's document did not load\n");
        return 1;
    }
    figure("start to letter document ready", elapsedMs(timer), "ms");

    // The settings dialog: shown, and its list laid out down to the last row.
    SettingsDialog &dialog = program.settingsDialog();
    QListView *listView = dialog.findChild<RecipientListEditor *>()->view();
    timer.restart();
    program.showSettings();
    if (!QTest::qWaitForWindowExposed(&dialog, WaitMs)) {
        std::fprintf(stderr, "the settings dialog did not show\n");
        return 1;
    }
    listView->scrollToBottom();
    listView->viewport()->repaint();
    figure("settings dialog open with list laid out", elapsedMs(timer), "ms");
    if (listView->model()->rowCount() != count) {
        std::fprintf(stderr, "the dialog shows %d entries\n", listView->model()->rowCount());
        return 1;
    }
    if (parser.isSet(closedOption))
        dialog.close();

    // The letter.
    auto loaded = std::make_shared<std::optional<bool>>();
    program.mainWindow().letter()->loadHtml(
        u"<html><body><p>Здравствуйте!</p><p>Это <b>проверочное</b> письмо.</p></body></html>"_s,
        [loaded](bool ok, const QString &) { *loaded = ok; });
    if (!QTest::qWaitFor([&] { return loaded->has_value(); }, WaitMs) || !**loaded) {
        std::fprintf(stderr, "the letter did not load\n");
        return 1;
    }

    // The run: the program's own over SMTP, or one over the instant delivery
    // wired to the windows as the program wires its own.
    InstantDelivery instant;
    std::unique_ptr<MailingRun> instantRun;
    MailingRun *run = &program.mailingRun();
    if (port == 0) {
        instantRun = std::make_unique<MailingRun>(
            program.settings(), program.recipients(), program.mainWindow(), instant, prompter);
        run = instantRun.get();
        program.mainWindow().setMailingRun(run);
        QObject::connect(run, &MailingRun::sendingActiveChanged, &dialog, &SettingsDialog::setRunActive);
        QObject::connect(
            run, &MailingRun::currentRecipientChanged, &dialog, &SettingsDialog::selectRecipient);
    }
    run->setResultsPath(home.filePath(u"results.csv"_s));
    program.recipients().setAllChecked(true);
    QCoreApplication::processEvents();

    const double rssAtStart = statusMb("VmRSS");
    const double peakBefore = statusMb("VmHWM");
    LatenessProbe probe(10);
    QEventLoop loop;
    QObject::connect(run, &MailingRun::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(parser.value(limitOption).toInt() * 1000);

    probe.start();
    timer.restart();
    run->start();
    if (run->isActive())
        loop.exec();
    const double runMs = elapsedMs(timer);
    probe.stop();
    const bool finished = !run->isActive();

    std::printf("delivery: %s\n", port > 0 ? qPrintable(u"SMTP 127.0.0.1:%1"_s.arg(port)) : "instant");
    std::printf("settings dialog during the run: %s\n", dialog.isVisible() ? "open" : "closed");
    std::printf("sent: %d/%d%s\n", run->sentCount(), count, finished ? "" : " (run cut off by --run-limit)");
    figure("run", runMs / 1000.0, "s");
    figure("letters/s", run->sentCount() / (runMs / 1000.0), "");
    std::printf("report log lines: %lld\n", qlonglong(program.mainWindow().reportLines().size()));
    std::printf("timer ticks: %d\n", probe.ticks());
    figure("timer lateness max", probe.maxMs(), "ms");
    figure("timer lateness p99", probe.percentileMs(99), "ms");
    std::printf("stalls over 100 ms: %d\n", probe.countOver(100));
    figure("RSS at run start", rssAtStart, "MB");
    figure("peak RSS before the run", peakBefore, "MB");
    figure("RSS at run end", statusMb("VmRSS"), "MB");
    figure("peak RSS at run end", statusMb("VmHWM"), "MB");
    figure("peak RSS growth over the run start", statusMb("VmHWM") - rssAtStart, "MB");
    if (qEnvironmentVariableIsSet("TARNWICK_BENCH_REPORT")) {
        for (const QString &line : program.mainWindow().reportLines().mid(0, 12))
            std::printf("report: %s\n", qUtf8Printable(line));
    }
    for (const QString &text : prompter.shown())
        std::printf("prompt: %s\n", qUtf8Printable(text));
    std::fflush(stdout);

    // The window goes back to the program's own run before the instant one
    // goes, ahead of the program.
    program.mainWindow().setMailingRun(&program.mailingRun());
    instantRun.reset();
    return finished && prompter.shown().isEmpty() ? 0 : 1;
}
