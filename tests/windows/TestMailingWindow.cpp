// SPDX-License-Identifier: GPL-3.0-or-later
// The Start and Stop commands and the close query on the real windows,
// against the test SMTP peer.
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "InterruptedRun.h"
#include "MailingRun.h"
#include "ParsedLetter.h"
#include "PreviewDialog.h"
#include "ProgramFixture.h"
#include "RecipientList.h"
#include "RecipientListEditor.h"
#include "RunComposition.h"
#include "RunJournal.h"
#include "ScheduledStart.h"
#include "SmtpTestPeer.h"
#include "WidgetPrompter.h"

#include <QAction>
#include <QDate>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <functional>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QStringList SmtpLines { u"Соединение с 127.0.0.1…"_s, u"Соединение установлено."_s,
    u"Завершение сеанса…"_s, u"Соединение закрыто."_s };

// The longest a whole run against the loopback peer may take.
constexpr int RunTimeoutMs = 30000;

// Report lines with the stamps of "> [...]" lines blanked: they carry the
// current time. The closing line that names the run's results file is
// checked (the file is there) and left out.
QStringList withoutStamps(const QStringList &lines)
{
    static const QRegularExpression stamp(u"^> \\[[^\\]]*\\]"_s);
    static const QString resultsLine = u"> Результаты: "_s;
    QStringList result;
    for (QString line : lines) {
        if (line.startsWith(resultsLine) && QFile::exists(line.mid(resultsLine.size())))
            continue;
        result << line.replace(stamp, u"> []"_s);
    }
    return result;
}

} // namespace

class TestMailingWindow : public QObject, private ProgramFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void validation_data();
    void validation();
    void runOverTheList();
    void startAtAChosenTime();
    void stopCancelsAChosenStart();
    void stopDuringARun_data();
    void stopDuringARun();
    void closeDuringARun_data();
    void closeDuringARun();
    void terminationSignalClosesWithoutAsking();
    void unreachableServerEndsTheRunCleanly();
    void wrongPasswordShowsOneBoxAndKeepsTheMarks();
    void bodyFollowsTheHtmlFlag_data();
    void bodyFollowsTheHtmlFlag();
    void runTakesOnlyAppliedSettings();
    void conflictingCommandsAreOffDuringARun();
    void dialogsDuringARunDoNotStallIt_data();
    void dialogsDuringARunDoNotStallIt();
    void outsideTextIsShownAsPlainText();
    void previewShowsTheChosenRecipientsLetter();
    void personalFilesInTheWindow();
    void testLetterGoesToTheSendersOwnAddress();
    void bigPicturesAskBeforeTheRun();
    void formattedLetterAsksAboutHtml_data();
    void formattedLetterAsksAboutHtml();
    void retryPauseFromTheDialogReachesTheRun();
    void interruptedRunIsOfferedAndGoesOn();
    void interruptedRunLeftForLater();
    void emptySubjectAsksFirst_data();
    void emptySubjectAsksFirst();

private:
    void setEntries(const QStringList &entries, const QList<int> &unchecked = {});
    // Calls action once the run reports a line that passes the test.
    void onReportLine(std::function<bool(const QString &)> test, std::function<void()> action);
    static std::function<bool(const QString &)> is(const QString &line)
    {
        return [line](const QString &reported) { return reported == line; };
    }
    // Start, then wait (bounded) for the run to end, if it began.
    void startAndWait();
    MailSettings peerSettings() const;
    // r0..r(count-1)@example.com, all checked.
    QStringList numberedEntries(int count);
    // No address got a second letter from the peer; missing counts those
    // that got none.
    bool noAddressTwice(const QStringList &entries, int *missing) const;
    // After a stopped run: the offer at the next start answered Yes, then
    // Start; every address has its letter once, save those whose "." went
    // out unanswered (at most the connections).
    void offeredRunGoesOn(const QStringList &entries, int connections);
    // Unfinished report lines of the run that leaves the rest to send.
    static bool isLeftToSendLine(const QString &line)
    {
        return line.startsWith(u"> Рассылка не закончена: осталось отправить "_s);
    }

    std::unique_ptr<SmtpTestPeer> m_peer;
    QStringList m_titles;
    QMetaObject::Connection m_reportHook;
};

void TestMailingWindow::initTestCase()
{
    QVERIFY(m_home.isValid());
    startProgram();
    connect(&mainWindow(), &QWidget::windowTitleChanged, this, [this](const QString &t) { m_titles << t; });
    QVERIFY(showMainWindowAndWaitForDocument());
    // The first document's charset line comes on its own time.
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().reportLines().isEmpty(), documentTimeoutMs);
}

void TestMailingWindow::cleanupTestCase()
{
    stopProgram();
}

MailSettings TestMailingWindow::peerSettings() const
{
    MailSettings settings;
    settings.senderAddress = u"author@example.com"_s;
    settings.senderName = u"Отдел продаж"_s;
    settings.smtpHost = u"127.0.0.1"_s;
    settings.smtpPort = m_peer->port();
    settings.replyWaitMs = 6000;
    settings.subject = u"Новости"_s;
    return settings;
}

QStringList TestMailingWindow::numberedEntries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << u"r%1@example.com"_s.arg(i);
    setEntries(entries);
    return entries;
}

bool TestMailingWindow::noAddressTwice(const QStringList &entries, int *missing) const
{
    QMap<QString, int> letters;
    for (const SmtpTestPeer::Received &message : m_peer->messages()) {
        for (const QJsonValue &to : message.summary.value(u"rcpt_tos"_s).toArray())
            ++letters[to.toString()];
    }
    *missing = 0;
    for (const QString &address : entries) {
        if (letters.value(address) > 1) {
            qWarning("%s got %d letters", qPrintable(address), letters.value(address));
            return false;
        }
        *missing += letters.value(address) == 0 ? 1 : 0;
    }
    return true;
}

void TestMailingWindow::offeredRunGoesOn(const QStringList &entries, int connections)
{
    const std::optional<InterruptedRun> interrupted
        = InterruptedRun::findLatest(RunComposition::journalFolder());
    QVERIFY(interrupted);
    const int unknown = int(interrupted->unknown().size());
    QVERIFY(unknown <= connections);
    m_prompter.clear();
    m_prompter.queueYesNo(true);
    QSignalSpy finished(&mailingRun(), &MailingRun::finished);
    m_program->offerInterruptedRun();
    // «Да» goes on at once: nobody presses «Пуск».
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), RunTimeoutMs);
    QCOMPARE(m_prompter.shown().size(), 1);
    QVERIFY(m_prompter.shown().first().text.contains(u"прервана: отправлено"_s));
    QVERIFY(mainWindow().reportLines().first().startsWith(u"> Продолжается рассылка от "_s));
    int missing = 0;
    QVERIFY(noAddressTwice(entries, &missing));
    QVERIFY2(missing <= unknown, qPrintable(mainWindow().reportLines().join(u'\n')));
    QVERIFY(!InterruptedRun::findLatest(RunComposition::journalFolder()));
}

void TestMailingWindow::init()
{
    // Each test's mailings alone are on offer.
    QVERIFY(QDir(RunComposition::journalFolder()).removeRecursively());
    m_titles.clear();
    m_peer = std::make_unique<SmtpTestPeer>();
    SmtpTestPeer::Options options;
    options.refuseRecipients = { u"refused@example.com"_s };
    // Slow enough that the run is still under way when a test acts on it.
    options.replyDelaySeconds = 0.02;
    QVERIFY2(m_peer->start(options), qPrintable(m_peer->errorText()));

    if (!mainWindow().isVisible())
        QVERIFY(showMainWindowAndWaitForDocument());
    applySettings(peerSettings());
    setEntries({ u"to@example.com"_s });
    QVERIFY(setLetterHtml(u"<p>Привет</p>"_s));
    m_prompter.clear();
}

void TestMailingWindow::cleanup()
{
    disconnect(m_reportHook);
    if (mailingRun().isActive()) {
        QSignalSpy finished(&mailingRun(), &MailingRun::finished);
        mailingRun().requestStop();
        finished.wait(RunTimeoutMs);
    }
    m_peer.reset();
}

void TestMailingWindow::setEntries(const QStringList &entries, const QList<int> &unchecked)
{
    recipients().setEntries(entries);
    for (int i = 0; i < entries.size(); ++i)
        recipients().setChecked(i, !unchecked.contains(i));
}

void TestMailingWindow::onReportLine(std::function<bool(const QString &)> test, std::function<void()> action)
{
    disconnect(m_reportHook);
    // The window's own connection came first: the line is already in its log.
    m_reportHook
        = connect(&mailingRun(), &MailingRun::reportLine, this, [this, test, action](const QString &line) {
              if (test(line)) {
                  disconnect(m_reportHook);
                  action();
              }
          });
}

void TestMailingWindow::startAndWait()
{
    QSignalSpy finished(&mailingRun(), &MailingRun::finished);
    const qsizetype prompts = m_prompter.shown().size();
    mainWindow().actionStartMailing()->trigger();
    // An HTML letter's run starts once the letter's size has been looked at.
    (void)QTest::qWaitFor(
        [&] { return mailingRun().isActive() || !finished.isEmpty() || m_prompter.shown().size() > prompts; },
        RunTimeoutMs);
    // A question answered Yes starts the run after the next look at the letter.
    if (!mailingRun().isActive() && finished.isEmpty())
        (void)QTest::qWaitFor([&] { return mailingRun().isActive() || !finished.isEmpty(); }, 2000);
    if (mailingRun().isActive())
        QVERIFY(finished.wait(RunTimeoutMs));
    QVERIFY(!mailingRun().isActive());
}

void TestMailingWindow::validation_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("unchecked");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QStringList>("messages");
    const QStringList one { u"to@example.com"_s };
    QTest::newRow("empty list") << QStringList() << QList<int>() << u"author@example.com"_s << false
                                << QString() << QString()
                                << QStringList { u"Сперва в настроках укажите получателей письма!"_s,
                                       u"Сперва в настройках пометьте получателей письма!"_s };
    QTest::newRow("none checked") << one << QList<int> { 0 } << u"author@example.com"_s << false << QString()
                                  << QString()
                                  << QStringList { u"Сперва в настройках пометьте получателей письма!"_s };
    QTest::newRow("bad author address")
        << one << QList<int>() << u"author"_s << false << QString() << QString()
        << QStringList { u"Сперва в настройках укажите Ваш почтовый адрес!"_s,
               u"Вы неправильно указали Ваш почтовый адрес: в нём нет знака «@» — впишите адрес целиком, "
               u"вида имя@домен.ru."_s };
    QTest::newRow("empty password") << one << QList<int>() << u"author@example.com"_s << true << QString()
                                    << u"x"_s << QStringList { u"Вы не ввели пароль!"_s };
    QTest::newRow("passwords differ in case")
        << one << QList<int>() << u"author@example.com"_s << true << u"Secret"_s << u"secret"_s
        << QStringList { u"Вы неправильно ввели пароль!"_s };
}

void TestMailingWindow::validation()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, unchecked);
    QFETCH(QString, author);
    QFETCH(bool, auth);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QStringList, messages);

    setEntries(entries, unchecked);
    MailSettings settings = peerSettings();
    settings.senderAddress = author;
    settings.useAuthentication = auth;
    settings.login = u"user"_s;
    settings.password = password;
    settings.passwordAgain = again;
    applySettings(settings);
    m_prompter.clear();
    const QStringList before = mainWindow().reportLines();

    mainWindow().actionStartMailing()->trigger();

    // The run's checks come once the letter has been looked at.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompter.messages(), messages, RunTimeoutMs);
    QVERIFY(!mailingRun().isActive());
    QCOMPARE(mainWindow().reportLines(), before);
    QVERIFY(m_peer->messages().isEmpty());
}

void TestMailingWindow::runOverTheList()
{
    setEntries({ u"first@example.com"_s, u"skipped@example.com"_s, u"not an address"_s,
                   u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });
    const QString title = mainWindow().windowTitle();
    bool barVisibleDuringRun = false;
    onReportLine(is(u"Соединение установлено."_s),
        [&] { barVisibleDuringRun = mainWindow().progressBar()->isVisible(); });

    startAndWait();

    QVERIFY(barVisibleDuringRun);
    QVERIFY(mainWindow().actionStartMailing()->isEnabled());
    QVERIFY(!mainWindow().progressBar()->isVisible());
    QCOMPARE(mainWindow().windowTitle(), title);
    QCOMPARE(mainWindow().statusText(), u" Готово"_s);
    QCOMPARE(m_titles.mid(0, 5),
        (QStringList {
            u"Отсылка 1/5"_s, u"Отсылка 2/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s }));

    const QStringList lines = withoutStamps(mainWindow().reportLines());
    QStringList expected;
    expected << u"> [] Отправка на: first@example.com"_s << SmtpLines
             << u"> [] Отправка произведена успешно"_s << u">"_s;
    expected << u"> [] Отправка на: not an address"_s << lines.value(8);
    expected << u"> [] Отправка на: ivan@example.com[Иван Петров]"_s << SmtpLines
             << u"> [] Отправка произведена успешно"_s << u">"_s;
    expected << u"> [] Отправка на: refused@example.com"_s << SmtpLines << lines.value(21)
             << u"> [] Отправка провалена"_s << u">"_s;
    expected << u"> [] Отправка на: last@example.com"_s << SmtpLines << u"> [] Отправка произведена успешно"_s
             << u">"_s;
    expected << u"> [] Успешно отправлено: 3/5"_s << u"> Не отправлено: 2 (см. таблицу результатов)"_s;
    QCOMPARE(lines, expected);
    // A wrong address gets its reason, a refused one the server's answer.
    QVERIFY2(lines.at(8).startsWith(u"Адрес «"_s) && lines.at(8).contains(u"неправильный"_s),
        qPrintable(lines.at(8)));
    // The server's words as it wrote them, the step in Russian.
    QVERIFY2(lines.at(21).contains(u"550"_s), qPrintable(lines.at(21)));
    QVERIFY2(lines.at(21).endsWith(u"(получатель не принят)"_s) && !lines.at(21).contains(u"RCPT failed"_s),
        qPrintable(lines.at(21)));
    // Every stamp is the date and time as dd.MM.yyyy HH:mm:ss.
    static const QRegularExpression stamp(u"^> \\[\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\] "_s);
    const QStringList raw = mainWindow().reportLines();
    QVERIFY2(stamp.match(raw.first()).hasMatch(), qPrintable(raw.first()));
    QVERIFY2(stamp.match(raw.at(raw.size() - 3)).hasMatch(), qPrintable(raw.at(raw.size() - 3)));
    // The last line names the run's results file.
    QVERIFY2(raw.last().startsWith(u"> Результаты: "_s), qPrintable(raw.last()));
    QVERIFY(raw.first().contains(QDate::currentDate().toString(u"dd.MM.yyyy"_s))
        || raw.first().contains(QDate::currentDate().addDays(-1).toString(u"dd.MM.yyyy"_s)));

    QList<bool> marks;
    for (int i = 0; i < recipients().count(); ++i)
        marks << recipients().isChecked(i);
    QCOMPARE(marks, (QList<bool> { true, false, true, true, false, true }));
    QCOMPARE(child<QListView>("recipientView")->currentIndex().row(), 0);

    const auto received = m_peer->messages();
    QCOMPARE(received.size(), 3);
    QStringList to;
    for (const auto &message : received) {
        to << message.summary.value(u"to"_s).toString();
        QCOMPARE(message.summary.value(u"subject"_s).toString(), u"Новости"_s);
        QCOMPARE(message.summary.value(u"from"_s).toString(), u"Отдел продаж <author@example.com>"_s);
    }
    QCOMPARE(to,
        (QStringList { u"first@example.com"_s, u"Иван Петров <ivan@example.com>"_s, u"last@example.com"_s }));
}

namespace {

// A run clock whose waits pass at once, moving its time on by their length.
class InstantClock : public RunClock
{
public:
    qint64 now = 0;
    qint64 nowMs() const override { return now; }
    void after(int ms, QObject *context, std::function<void()> done) override
    {
        now += ms;
        QTimer::singleShot(0, context, std::move(done));
    }
};

} // namespace

// «Начать в…»: the window says when the mailing starts, and it starts then
// by itself.
void TestMailingWindow::startAtAChosenTime()
{
    setEntries({ u"first@example.com"_s, u"second@example.com"_s });
    auto *scheduled = mainWindow().findChild<ScheduledStart *>(u"scheduledStart"_s);
    QVERIFY(scheduled);
    InstantClock clock;
    const QDateTime begin(QDate(2026, 12, 18), QTime(8, 0));
    scheduled->setClock(&clock);
    scheduled->setWallClock([&] { return begin.addMSecs(clock.now); });
    QSignalSpy finished(&mailingRun(), &MailingRun::finished);
    m_prompter.queueInput(u"8:30"_s);

    mainWindow().actionStartMailingAt()->trigger();

    QCOMPARE(mainWindow().statusText(), u" Рассылка начнётся в 08:30; «Стоп» отменит начало"_s);
    QCOMPARE(mainWindow().windowTitle(), u"Начало рассылки в 08:30"_s);
    QVERIFY(m_peer->messages().isEmpty());
    QVERIFY(finished.wait(RunTimeoutMs));
    QCOMPARE(m_peer->messages().size(), 2);
    QCOMPARE(clock.now, 30 * 60 * 1000);
    scheduled->setClock(nullptr);
}

void TestMailingWindow::stopCancelsAChosenStart()
{
    setEntries({ u"first@example.com"_s });
    auto *scheduled = mainWindow().findChild<ScheduledStart *>(u"scheduledStart"_s);
    QVERIFY(scheduled);
    scheduled->setWallClock([] { return QDateTime(QDate(2026, 12, 18), QTime(8, 0)); });
    m_prompter.queueInput(u"завтра"_s);
    mainWindow().actionStartMailingAt()->trigger();
    QCOMPARE(m_prompter.messages(),
        QStringList { u"«завтра» — не время дня: укажите часы и минуты, например 09:30."_s });

    m_prompter.queueInput(u"07:59"_s);
    mainWindow().actionStartMailingAt()->trigger();
    // A minute ago: that time comes tomorrow.
    QCOMPARE(mainWindow().statusText(), u" Рассылка начнётся завтра в 07:59; «Стоп» отменит начало"_s);
    mainWindow().actionStopMailing()->trigger();
    QVERIFY(!scheduled->isScheduled());
    QCOMPARE(mainWindow().statusText(), u" Готово"_s);
    QCOMPARE(mainWindow().windowTitle(), u"Tarnwick v1.8"_s);
    QTest::qWait(100);
    QVERIFY(!mailingRun().isActive());
    QVERIFY(m_peer->messages().isEmpty());
    scheduled->setWallClock([] { return QDateTime::currentDateTime(); });
}

void TestMailingWindow::stopDuringARun_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("eight connections") << 8;
}

// Stop, then Start: the same mailing goes on with the addresses it has not
// reached, and every address has its letter once.
void TestMailingWindow::stopDuringARun()
{
    QFETCH(int, connections);
    MailSettings settings = peerSettings();
    settings.connections = connections;
    applySettings(settings);
    const QStringList entries = numberedEntries(12);
    onReportLine(is(u"Соединение установлено."_s), [this] { mainWindow().actionStopMailing()->trigger(); });
    startAndWait();
    const QStringList lines = withoutStamps(mainWindow().reportLines());
    const qsizetype stopped = lines.indexOf(u"> Отсылка писем прервана пользователем"_s);
    QVERIFY2(stopped >= 0, qPrintable(lines.join(u'\n')));
    if (connections == 1) {
        QCOMPARE(m_peer->messages().size(), 1);
        QCOMPARE(lines.mid(stopped),
            (QStringList { u"> Отсылка писем прервана пользователем"_s, u">"_s,
                u"> [] Успешно отправлено: 1/12"_s, u"> Не отправлено: 11 (см. таблицу результатов)"_s,
                u"> Рассылка не закончена: осталось отправить 11. «Пуск» продолжит её — отмечены адресаты, "
                u"которым письмо ещё не отправлялось."_s }));
    } else {
        QVERIFY(isLeftToSendLine(lines.last()));
    }
    const std::optional<InterruptedRun> interrupted
        = InterruptedRun::findLatest(RunComposition::journalFolder());
    QVERIFY(interrupted);
    QVERIFY(interrupted->unknown().size() <= connections);
    QCOMPARE(recipients().checkedCount(), int(interrupted->rowsToSend().size()));
    QVERIFY(mainWindow().actionStartMailing()->isEnabled());

    startAndWait();
    int missing = 0;
    QVERIFY(noAddressTwice(entries, &missing));
    // Of unknown fate: the server may have them, so they are not sent again.
    QVERIFY(missing <= int(interrupted->unknown().size()));
    for (const auto &unknown : interrupted->unknown())
        QVERIFY(!recipients().isChecked(unknown.first));
    QVERIFY(!InterruptedRun::findLatest(RunComposition::journalFolder()));
}

void TestMailingWindow::closeDuringARun_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestMailingWindow::closeDuringARun()
{
    QFETCH(bool, yes);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    m_prompter.queueYesNo(yes);
    bool closedAtOnce = true;
    bool visibleAfterAnswer = false;
    onReportLine(is(u"Соединение установлено."_s), [&] {
        closedAtOnce = mainWindow().close();
        visibleAfterAnswer = mainWindow().isVisible();
    });

    startAndWait();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().caption, u"Подтверждение"_s);
    QCOMPARE(m_prompter.shown().first().text, u"Идёт отсылка писем. Вы точно хотите выйти?"_s);
    // The window stays up until the run has written its summary.
    QVERIFY(!closedAtOnce);
    QVERIFY(visibleAfterAnswer);
    const QStringList lines = withoutStamps(mainWindow().reportLines());
    if (yes) {
        QCOMPARE(m_peer->messages().size(), 1);
        QCOMPARE(lines.mid(lines.size() - 5, 4),
            (QStringList { u"> Отсылка писем прервана пользователем"_s, u">"_s,
                u"> [] Успешно отправлено: 1/3"_s, u"> Не отправлено: 2 (см. таблицу результатов)"_s }));
        QVERIFY(isLeftToSendLine(lines.last()));
        QTRY_VERIFY(!mainWindow().isVisible());
        // The next start offers the rest.
        QVERIFY(showMainWindowAndWaitForDocument());
        offeredRunGoesOn({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s }, 1);
    } else {
        QCOMPARE(m_peer->messages().size(), 3);
        QCOMPARE(lines.last(), u"> [] Успешно отправлено: 3/3"_s);
        QVERIFY(mainWindow().reportLines().last().startsWith(u"> Результаты: "_s));
        QVERIFY(mainWindow().isVisible());
        // Idle again: the window closes without a question.
        m_prompter.clear();
        QVERIFY(mainWindow().close());
        QVERIFY(m_prompter.shown().isEmpty());
    }
}

// SIGTERM during a run: what a confirmed close does, without the question.
void TestMailingWindow::terminationSignalClosesWithoutAsking()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    onReportLine(is(u"Соединение установлено."_s), [] { ::raise(SIGTERM); });

    startAndWait();

    QVERIFY(m_prompter.shown().isEmpty());
    QCOMPARE(m_peer->messages().size(), 1);
    const QStringList lines = withoutStamps(mainWindow().reportLines());
    const qsizetype stopped = lines.indexOf(u"> Отсылка писем прервана пользователем"_s);
    QVERIFY2(stopped >= 0, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.mid(stopped, 3),
        (QStringList {
            u"> Отсылка писем прервана пользователем"_s, u">"_s, u"> [] Успешно отправлено: 1/3"_s }));
    QTRY_VERIFY(!mainWindow().isVisible());
    QVERIFY(showMainWindowAndWaitForDocument());
    offeredRunGoesOn({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s }, 1);
}

// A server that cannot be reached ends the run: the reason is shown and
// stays in the report, and the windows are idle again.
void TestMailingWindow::unreachableServerEndsTheRunCleanly()
{
    // The port of a peer that has gone: the connection is refused.
    m_peer->stop();
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    const QString title = mainWindow().windowTitle();

    startAndWait();

    QCOMPARE(m_prompter.messages().size(), 1);
    const QString message = m_prompter.messages().first();
    QVERIFY2(
        message.startsWith(u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт "_s), qPrintable(message));
    const QStringList lines = withoutStamps(mainWindow().reportLines());
    // Nothing went out: the mailing waits for the server, whole.
    QCOMPARE(lines.mid(lines.size() - 3),
        (QStringList { u"> [] Успешно отправлено: 0/2"_s, u"> Не отправлено: 2 (см. таблицу результатов)"_s,
            u"> Рассылка не закончена: осталось отправить 2. «Пуск» продолжит её — отмечены адресаты, "
            u"которым "
            u"письмо ещё не отправлялось."_s }));
    QCOMPARE(recipients().checkedCount(), 2);
    QVERIFY(lines.contains(message));
    QCOMPARE(lines.count(u"> [] Отправка на: a@example.com"_s), 1);
    QVERIFY(!lines.contains(u"> [] Отправка на: b@example.com"_s));
    QCOMPARE(mainWindow().statusText(), u" Готово"_s);
    QCOMPARE(mainWindow().windowTitle(), title);
    QVERIFY(!mainWindow().progressBar()->isVisible());
    QVERIFY(mainWindow().actionStartMailing()->isEnabled());
    // No run is left active: closing asks nothing.
    m_prompter.clear();
    QVERIFY(mainWindow().close());
    QVERIFY(m_prompter.shown().isEmpty());
}

// A refused login: one try, one box, and every entry still checked for the
// Start after the password is fixed.
void TestMailingWindow::wrongPasswordShowsOneBoxAndKeepsTheMarks()
{
    m_peer = std::make_unique<SmtpTestPeer>();
    SmtpTestPeer::Options options;
    options.authUser = u"user"_s;
    options.authPassword = u"right"_s;
    QVERIFY2(m_peer->start(options), qPrintable(m_peer->errorText()));
    MailSettings settings = peerSettings();
    settings.security = ConnectionSecurity::None;
    settings.useAuthentication = true;
    settings.login = u"user"_s;
    settings.password = u"wrong"_s;
    settings.passwordAgain = u"wrong"_s;
    applySettings(settings);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });

    startAndWait();

    QCOMPARE(m_prompter.messages(),
        QStringList {
            u"Сервер не принял логин или пароль — рассылка остановлена; исправьте пароль и продолжите"_s });
    QCOMPARE(m_peer->authAttempts(), 1);
    QVERIFY(m_peer->messages().isEmpty());
    for (int row = 0; row < recipients().count(); ++row)
        QVERIFY(recipients().isChecked(row));
    QVERIFY(mainWindow().actionStartMailing()->isEnabled());
}

void TestMailingWindow::bodyFollowsTheHtmlFlag_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("letter");
    QTest::newRow("text") << false << u"<p>Привет, <b>мир</b></p>"_s;
    QTest::newRow("html") << true << u"<p>Привет, <b>мир</b></p>"_s;
    QTest::newRow("empty text") << false << QString();
}

void TestMailingWindow::bodyFollowsTheHtmlFlag()
{
    QFETCH(bool, html);
    QFETCH(QString, letter);
    QVERIFY(setLetterHtml(letter));
    MailSettings settings = peerSettings();
    settings.sendAsHtml = html;
    applySettings(settings);
    // Sent as plain text all the same when asked.
    m_prompter.queueChoice(Prompter::Choice::No);

    startAndWait();

    const auto received = m_peer->messages();
    QCOMPARE(received.size(), 1);
    const ParsedLetter parsed(received.first().raw);
    QVERIFY(parsed.isValid());
    const QList<ParsedLetter::Part> plain = parsed.partsOfType("text/plain");
    const QList<ParsedLetter::Part> markup = parsed.partsOfType("text/html");
    QCOMPARE(plain.size(), 1);
    if (letter.isEmpty()) {
        QVERIFY(markup.isEmpty());
        QVERIFY2(plain.first().text.startsWith(u' ') && plain.first().text.trimmed().isEmpty(),
            qPrintable(plain.first().text));
    } else if (html) {
        // The letter's markup, with its text twin beside it.
        QCOMPARE(parsed.partsOfType("multipart/alternative").size(), 1);
        QCOMPARE(markup.size(), 1);
        const QString body = markup.first().text;
        QVERIFY2(body.contains(u"<b>мир</b>"_s), qPrintable(body));
        QCOMPARE(plain.first().text.trimmed(), u"Привет, мир"_s);
    } else {
        QVERIFY(markup.isEmpty());
        QCOMPARE(plain.first().text.trimmed(), u"Привет, мир"_s);
    }
}

// What is typed into the open dialog counts once the dialog is closed.
void TestMailingWindow::runTakesOnlyAppliedSettings()
{
    m_program->showSettings();
    child<QLineEdit>("subject")->setText(u"Не применено"_s);
    startAndWait();
    QCOMPARE(m_peer->messages().size(), 1);
    QCOMPARE(m_peer->messages().first().summary.value(u"subject"_s).toString(), u"Новости"_s);
    settingsDialog().close();
    QCOMPARE(m_program->settings().subject, u"Не применено"_s);
}

// While a run is under way, commands that would reload the letter, start a
// second run or pull entries from under the run are off, and a call that
// comes anyway does nothing; they come back when it ends.
void TestMailingWindow::conflictingCommandsAreOffDuringARun()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QList<QAction *> actions { mainWindow().actionStartMailing(), mainWindow().actionLoadLetter(),
        mainWindow().actionImportLetter(), mainWindow().actionRefreshLetter(),
        mainWindow().actionClearLetter() };
    QList<QPushButton *> buttons { child<QPushButton>("resetButton"), child<QPushButton>("openListButton"),
        child<QPushButton>("clearListButton") };
    for (QAction *action : std::as_const(actions))
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));

    QStringList onDuringRun;
    int promptsDuringRun = -1;
    onReportLine(is(u"Соединение установлено."_s), [&] {
        for (QAction *action : std::as_const(actions)) {
            if (action->isEnabled())
                onDuringRun << action->objectName();
        }
        for (QPushButton *button : std::as_const(buttons)) {
            if (button->isEnabled())
                onDuringRun << button->objectName();
        }
        // Called anyway, as a stray shortcut or queued click would.
        m_prompter.clear();
        mainWindow().loadLetter();
        mainWindow().importLetter();
        mainWindow().startMailing();
        settingsDialog().resetSettings();
        settingsDialog().recipientEditor()->openList();
        settingsDialog().recipientEditor()->clearList();
        promptsDuringRun = int(m_prompter.shown().size());
    });

    startAndWait();

    QCOMPARE(onDuringRun, QStringList());
    QCOMPARE(promptsDuringRun, 0);
    QCOMPARE(recipients().count(), 2);
    QCOMPARE(m_peer->messages().size(), 2);
    for (QAction *action : std::as_const(actions))
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
    for (QPushButton *button : std::as_const(buttons))
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
}

void TestMailingWindow::dialogsDuringARunDoNotStallIt_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("message box") << u"message"_s;
    QTest::newRow("file dialog") << u"file"_s;
    QTest::newRow("settings dialog") << u"settings"_s;
}

// A dialog the user opens during a run - a modal box or file dialog with its
// own event loop, or the settings dialog - leaves the deliveries going.
void TestMailingWindow::dialogsDuringARunDoNotStallIt()
{
    QFETCH(QString, dialog);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    WidgetPrompter prompter;
    bool opened = false;
    bool runEndedWhileOpen = false;
    QTimer closer;
    closer.setInterval(20);
    QDeadlineTimer deadline;
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        opened = true;
        if (mailingRun().isActive() && !deadline.hasExpired())
            return;
        runEndedWhileOpen = !mailingRun().isActive();
        closer.stop();
        if (auto *box = qobject_cast<QDialog *>(modal))
            box->reject();
        else
            modal->close();
    });

    onReportLine([](const QString &line) { return line.contains(u"Отправка на: a@example.com"_s); },
        [&] {
            // Opened as a user's click would be, from the event loop a moment
            // later, not from inside the run's own step.
            QTimer::singleShot(5, this, [&] {
                if (dialog == u"settings") {
                    m_program->showSettings();
                    opened = settingsDialog().isVisible();
                    return;
                }
                deadline.setRemainingTime(RunTimeoutMs);
                closer.start();
                if (dialog == u"message") {
                    prompter.showMessage(u"Окно поверх рассылки"_s);
                } else {
                    FileDialogState state;
                    state.filter = u"Все файлы (*.*)|*.*"_s;
                    prompter.executeOpen(state);
                }
            });
        });

    startAndWait();
    closer.stop();

    if (dialog == u"settings") {
        // No nested loop: the dialog is still open after the whole run.
        QVERIFY(settingsDialog().isVisible());
        QVERIFY(opened);
        settingsDialog().close();
    } else {
        QVERIFY(opened);
        QVERIFY(runEndedWhileOpen);
    }
    QCOMPARE(m_peer->messages().size(), 4);
    QCOMPARE(withoutStamps(mainWindow().reportLines()).last(), u"> [] Успешно отправлено: 4/4"_s);
}

// An entry is outside text: the status bar shows it as it is, never as markup.
void TestMailingWindow::outsideTextIsShownAsPlainText()
{
    const QString entry = u"<img src=x>"_s;
    setEntries({ entry });
    auto *status = child<QLabel>("statusLabel");
    QVERIFY(status);
    QCOMPARE(status->textFormat(), Qt::PlainText);
    QString shown;
    onReportLine([entry](const QString &line) { return line.endsWith(u"Отправка на: "_s + entry); },
        [&] { shown = status->text(); });

    startAndWait();

    QCOMPARE(shown, u" Текущий адресат: "_s + entry);
    QCOMPARE(status->textFormat(), Qt::PlainText);
    QVERIFY(m_peer->messages().isEmpty());
}

void TestMailingWindow::previewShowsTheChosenRecipientsLetter()
{
    MailSettings settings = peerSettings();
    settings.sendAsHtml = true;
    settings.subject = u"Для {{Имя}}"_s;
    applySettings(settings);
    recipients().setImported({ u"ivan@example.com[Иван]"_s, u"olga@example.com[Ольга]"_s },
        { { { u"Город"_s, u"Тверь"_s } }, { { u"Город"_s, u"<b>Тула</b>"_s } } });
    settingsDialog().selectRecipient(1);
    QTemporaryDir folder;
    const QString picture = folder.filePath(u"точка.png"_s);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    // A pasted picture, as the editor holds it: the letter's own bytes.
    QFile pictureFile(picture);
    QVERIFY(pictureFile.open(QIODevice::ReadOnly));
    const QByteArray pasted = "data:image/png;base64," + pictureFile.readAll().toBase64();
    QVERIFY(setLetterHtml(
        u"<p>Привет, {{Имя}} из {{Город}}!</p><img src=\"%1\">"_s.arg(QString::fromLatin1(pasted))));

    mainWindow().actionPreview()->trigger();
    PreviewDialog *preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = mainWindow().findChild<PreviewDialog *>()) && preview->isVisible(), RunTimeoutMs);
    QCOMPARE(preview->recipientText(), u"olga@example.com[Ольга]"_s);
    QCOMPARE(preview->subjectText(), u"Для Ольга"_s);
    QVERIFY2(
        preview->bodyText().startsWith(u"Привет, Ольга из <b>Тула</b>!"_s), qPrintable(preview->bodyText()));
    // The picture is the letter's own part, named by its Content-ID, not the
    // editor's file.
    auto *browser = preview->findChild<QTextBrowser *>(u"previewBody"_s);
    QVERIFY(browser);
    QStringList names;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isImageFormat())
                names << fragment.fragment().charFormat().toImageFormat().name();
        }
    }
    QCOMPARE(names.size(), 1);
    QVERIFY2(names.first().startsWith(u"cid:"_s), qPrintable(names.first()));
    const QImage shown
        = browser->loadResource(QTextDocument::ImageResource, QUrl(names.first())).value<QImage>();
    QCOMPARE(shown.size(), QSize(3, 2));
    QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::red));
    QVERIFY(browser->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isNull());
    // Hardly any words beside the picture: a gentle warning.
    QVERIFY(!preview->warningText().isEmpty());
    preview->close();

    // A letter with words enough and no picture shows no warning.
    QVERIFY(setLetterHtml(u"<p>%1</p>"_s.arg(QString(500, u'ж'))));
    mainWindow().actionPreview()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!preview->bodyText().contains(u"Привет"_s), RunTimeoutMs);
    QVERIFY(preview->warningText().isEmpty());
    preview->close();
    QVERIFY(m_peer->messages().isEmpty());
}

// A personal attachment added in the window: the preview names the chosen
// recipient's own file (or what is wrong with it), and Start asks what to
// do about the recipients whose file is missing; «Отправить остальным»
// sends the others, each with their own file.
void TestMailingWindow::personalFilesInTheWindow()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString invoice = folder.filePath(u"Счёт 1042.pdf"_s);
    QFile file(invoice);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("счёт Ивана") > 0);
    file.close();
    applySettings(peerSettings());
    recipients().setImported({ u"ivan@example.com[Иван]"_s, u"olga@example.com[Ольга]"_s },
        { { { u"Номер"_s, u"1042"_s } }, { { u"Номер"_s, u"1043"_s } } });
    QVERIFY(setLetterHtml(u"<p>Ваш счёт</p>"_s));
    m_prompter.queueFiles({ invoice });
    m_prompter.queueInput(u"Счёт {{Номер}}.pdf"_s);
    mainWindow().actionAddPersonalAttachment()->trigger();
    // The window outlives the test: the later ones start without it.
    const auto clearAttachments = qScopeGuard([this] { mainWindow().actionClearAttachments()->trigger(); });
    QCOMPARE(mainWindow().personalAttachments().size(), 1);

    settingsDialog().selectRecipient(0);
    mainWindow().actionPreview()->trigger();
    PreviewDialog *preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = mainWindow().findChild<PreviewDialog *>()) && preview->isVisible(), RunTimeoutMs);
    QCOMPARE(preview->filesText(), u"Счёт 1042.pdf"_s);
    preview->close();
    settingsDialog().selectRecipient(1);
    mainWindow().actionPreview()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(preview->filesText().contains(u"Нет файла «Счёт 1043.pdf»"_s), RunTimeoutMs);
    preview->close();

    m_prompter.clear();
    m_prompter.queueYesNo(true);
    mainWindow().actionStartMailing()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        withoutStamps(mainWindow().reportLines()).contains(u"> [] Успешно отправлено: 1/2"_s), RunTimeoutMs);
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Confirm);
    QCOMPARE(m_prompter.shown().first().button, u"Отправить остальным"_s);
    QVERIFY2(m_prompter.shown().first().text.contains(
                 u"Для 1 адресата нет файла: строка 2 (olga@example.com) — Счёт 1043.pdf"_s),
        qPrintable(m_prompter.shown().first().text));
    QCOMPARE(m_peer->messages().size(), 1);
    const ParsedLetter parsed(m_peer->messages().first().raw);
    bool found = false;
    for (const ParsedLetter::Part &part : parsed.parts())
        found = found || (part.fileName == u"Счёт 1042.pdf"_s && part.content == "счёт Ивана");
    QVERIFY(found);
}

// The test letter is made for the chosen recipient but goes to the sender,
// reported like a run of one entry; the list is left as it was.
void TestMailingWindow::testLetterGoesToTheSendersOwnAddress()
{
    MailSettings settings = peerSettings();
    settings.subject = u"Для {{Имя}}"_s;
    applySettings(settings);
    setEntries({ u"ivan@example.com[Иван]"_s, u"olga@example.com[Ольга]"_s }, { 0 });
    settingsDialog().selectRecipient(1);
    QVERIFY(setLetterHtml(u"<p>Привет</p>"_s));

    mainWindow().actionSendTestLetter()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->messages().size() == 1, RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        withoutStamps(mainWindow().reportLines()).contains(u"> [] Успешно отправлено: 1/1"_s), RunTimeoutMs);
    const QJsonObject summary = m_peer->messages().first().summary;
    QCOMPARE(summary.value(u"rcpt_tos"_s).toArray().first().toString(), u"author@example.com"_s);
    QVERIFY(
        withoutStamps(mainWindow().reportLines()).contains(u"> [] Отправка на: author@example.com[Ольга]"_s));
    QCOMPARE(recipients().checkedCount(), 1);
    QVERIFY(!recipients().isChecked(0));
}

void TestMailingWindow::bigPicturesAskBeforeTheRun()
{
    QTemporaryDir pictures;
    const QString big = pictures.filePath(u"photo.png"_s);
    QFile file(big);
    // A picture by its first bytes, grown past the usual limit.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\x89PNG\r\n\x1a\n", 8) == 8
        && file.resize(8 * 1000 * 1000));
    file.close();
    MailSettings settings = peerSettings();
    settings.sendAsHtml = true;
    applySettings(settings);
    // Pictures travel from the folder of the HTML file the user loaded.
    const QString page = pictures.filePath(u"letter.html"_s);
    QFile html(page);
    QVERIFY(html.open(QIODevice::WriteOnly) && html.write("<p>Photo</p><img src=\"photo.png\">") > 0);
    html.close();
    m_prompter.queueFiles({ page });
    mainWindow().actionLoadLetter()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(mainWindow().baseFolder()).canonicalPath(), QDir(pictures.path()).canonicalPath(), RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionStartMailing()->isEnabled(), RunTimeoutMs);
    // Only what Start asks counts below.
    m_prompter.clear();

    m_prompter.queueYesNo(false);
    mainWindow().actionStartMailing()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!m_prompter.shown().isEmpty(), RunTimeoutMs);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::YesNo);
    QVERIFY2(
        m_prompter.shown().first().text.contains(u"10 МБ"_s), qPrintable(m_prompter.shown().first().text));
    QTest::qWait(200);
    QVERIFY(!mailingRun().isActive());
    QVERIFY(m_peer->messages().isEmpty());
}

// A formatted letter about to go as plain text asks once whether to send it
// as HTML: Yes sends HTML and keeps HTML on, No sends text, Cancel nothing.
void TestMailingWindow::formattedLetterAsksAboutHtml_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("sent");
    const int yes = int(Prompter::Choice::Yes);
    const int no = int(Prompter::Choice::No);
    const int cancel = int(Prompter::Choice::Cancel);
    QTest::newRow("link, yes") << u"<p>См. <a href=\"https://example.com/\">сайт</a></p>"_s << true << yes
                               << u"text/html"_s;
    QTest::newRow("bold, no") << u"<p>Привет, <b>мир</b></p>"_s << true << no << u"text/plain"_s;
    QTest::newRow("font, cancel") << u"<p><span style=\"font-size: 20px\">Привет</span></p>"_s << true
                                  << cancel << QString();
    QTest::newRow("plain paragraphs")
        << u"<p>Привет</p><p>мир<br>!</p>"_s << false << cancel << u"text/plain"_s;
}

void TestMailingWindow::formattedLetterAsksAboutHtml()
{
    QFETCH(QString, letter);
    QFETCH(bool, asked);
    QFETCH(int, answer);
    QFETCH(QString, sent);
    QVERIFY(setLetterHtml(letter));
    QVERIFY(!m_program->settings().sendAsHtml);
    m_prompter.queueChoice(Prompter::Choice(answer));

    startAndWait();
    if (sent.isEmpty())
        QTest::qWait(200);

    const QList<FakePrompter::Shown> shown = m_prompter.shown();
    QCOMPARE(shown.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(shown.first().kind, FakePrompter::Shown::YesNoCancel);
        QCOMPARE(shown.first().text,
            u"Письмо оформлено (картинки, ссылки, шрифты), но будет отправлено простым текстом — оформление "
            "пропадёт. Отправить как HTML?"_s);
    }
    QCOMPARE(m_program->settings().sendAsHtml, sent == u"text/html"_s);
    if (sent.isEmpty()) {
        QVERIFY(!mailingRun().isActive());
        QVERIFY(m_peer->messages().isEmpty());
        return;
    }
    QCOMPARE(m_peer->messages().size(), 1);
    const ParsedLetter parsed(m_peer->messages().first().raw);
    QCOMPARE(parsed.partsOfType("text/html").size(), sent == u"text/html"_s ? 1 : 0);
}

// The pause before a retry is the one set in the settings dialog, not the
// run's own default.
void TestMailingWindow::retryPauseFromTheDialogReachesTheRun()
{
    m_peer = std::make_unique<SmtpTestPeer>();
    SmtpTestPeer::Options options;
    options.dataReply = u"451 4.3.0 Try again later"_s;
    QVERIFY2(m_peer->start(options), qPrintable(m_peer->errorText()));
    applySettings(peerSettings());

    m_program->showSettings();
    child<QSpinBox>("retryPause")->setValue(7);
    child<QPushButton>("applyButton")->click();
    QCOMPARE(m_program->settings().retryPauseSeconds, 7);

    QString retryLine;
    onReportLine([](const QString &line) { return line.contains(u"Временная ошибка"_s); },
        [this, &retryLine] {
            retryLine = mainWindow().reportLines().constLast();
            mainWindow().actionStopMailing()->trigger();
        });
    startAndWait();
    QVERIFY2(retryLine.endsWith(u"Временная ошибка, повтор 1 из 2 через 7 с"_s), qPrintable(retryLine));
}

// A run the program did not end (a crash) is offered at the next start: on
// Yes goes on at once with exactly the entries never tried; the one under
// way at the stop is listed and left out. The letter still loading at the
// answer is waited for: the run takes it once it is in the editor.
void TestMailingWindow::interruptedRunIsOfferedAndGoesOn()
{
    applySettings(peerSettings());
    const QStringList entries { u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s,
        u"d@example.com"_s };
    setEntries(entries);
    {
        RunJournal journal;
        RunJournal::Head head;
        head.started = QDateTime(QDate(2026, 12, 15), QTime(12, 40));
        head.letter = "another letter";
        head.list = InterruptedRun::listDigestOf(entries);
        head.rows = { 0, 1, 2, 3 };
        QVERIFY(journal.create(RunComposition::journalFolder(), head));
        RunEntry entry;
        entry.row = 0;
        entry.text = entries.at(0);
        journal.entryBegins(entry);
        journal.entryEnds(entry, EntryResult::Sent);
        entry.row = 1;
        entry.text = entries.at(1);
        journal.entryBegins(entry);
        journal.letterEnding(entry);
    }
    QTemporaryDir folder;
    const QString page = folder.filePath(u"letter.html"_s);
    QFile html(page);
    QVERIFY(html.open(QIODevice::WriteOnly) && html.write("<p>Загруженное письмо</p>") > 0);
    html.close();
    m_prompter.clear();
    m_prompter.queueFiles({ page });
    mainWindow().actionLoadLetter()->trigger();
    QVERIFY(!mainWindow().actionStartMailing()->isEnabled());

    // Yes, and Yes to going on with a letter that is not the journal's.
    m_prompter.queueYesNo(true);
    m_prompter.queueYesNo(true);
    QSignalSpy finished(&mailingRun(), &MailingRun::finished);
    m_program->offerInterruptedRun();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), RunTimeoutMs);

    QList<FakePrompter::Shown> questions;
    for (const FakePrompter::Shown &shown : m_prompter.shown()) {
        if (shown.kind == FakePrompter::Shown::YesNo)
            questions.append(shown);
    }
    QCOMPARE(questions.size(), 2);
    QCOMPARE(questions.first().text.section(u'\n', 0, 0),
        u"Рассылка от 15.12.2026 12:40 прервана: отправлено 1 из 4. Продолжить?"_s);
    QVERIFY(questions.first().text.endsWith(u"\nb@example.com"_s));
    QVERIFY(questions.at(1).text.startsWith(u"Письмо или вложения изменились"_s));
    QStringList to;
    for (const SmtpTestPeer::Received &message : m_peer->messages()) {
        to << message.summary.value(u"rcpt_tos"_s).toArray().first().toString();
        const ParsedLetter parsed(message.raw);
        QVERIFY(parsed.isValid());
        QString text;
        for (const ParsedLetter::Part &part :
            parsed.partsOfType("text/plain") + parsed.partsOfType("text/html"))
            text += part.text;
        QVERIFY2(text.contains(u"Загруженное письмо"_s), qPrintable(text));
    }
    QCOMPARE(to, (QStringList { u"c@example.com"_s, u"d@example.com"_s }));
    const QStringList lines = withoutStamps(mainWindow().reportLines());
    QVERIFY(lines.contains(u"b@example.com"_s));
    QVERIFY2(
        lines.contains(u"> Продолжается рассылка от 15.12.2026 12:40: было отправлено 1 из 4, осталось 2."_s),
        qPrintable(lines.join(u'\n')));
    // The summary counts the whole mailing.
    QVERIFY2(lines.contains(u"> [] Успешно отправлено: 3/4"_s), qPrintable(lines.join(u'\n')));
    QVERIFY(!InterruptedRun::findLatest(RunComposition::journalFolder()));
}

// «Нет» leaves the mailing for later: nothing is sent, the journal stays on
// offer, and the report says so.
void TestMailingWindow::interruptedRunLeftForLater()
{
    const QStringList entries { u"a@example.com"_s, u"b@example.com"_s };
    setEntries(entries);
    {
        RunJournal journal;
        RunJournal::Head head;
        head.started = QDateTime(QDate(2026, 12, 15), QTime(12, 40));
        head.letter = "another letter";
        head.list = InterruptedRun::listDigestOf(entries);
        head.rows = { 0, 1 };
        QVERIFY(journal.create(RunComposition::journalFolder(), head));
    }
    m_prompter.clear();
    m_prompter.queueYesNo(false);
    m_program->offerInterruptedRun();
    QTRY_VERIFY(mainWindow().reportLines().last().startsWith(u"> Прерванная рассылка сохранена"_s));
    QTest::qWait(200);
    QVERIFY(!mailingRun().isActive());
    QVERIFY(m_peer->messages().isEmpty());
    QVERIFY(InterruptedRun::findLatest(RunComposition::journalFolder()));
}

void TestMailingWindow::emptySubjectAsksFirst_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("send");
    QTest::newRow("empty, sent without") << QString() << true;
    QTest::newRow("blank, cancelled") << u"   "_s << false;
}

// A letter without a subject goes out only after «Отправить без темы».
void TestMailingWindow::emptySubjectAsksFirst()
{
    QFETCH(QString, subject);
    QFETCH(bool, send);
    MailSettings settings = peerSettings();
    settings.subject = subject;
    applySettings(settings);
    m_prompter.clear();
    m_prompter.queueYesNo(send);
    startAndWait();
    QVERIFY(!m_prompter.shown().isEmpty());
    const FakePrompter::Shown &question = m_prompter.shown().first();
    QCOMPARE(question.kind, FakePrompter::Shown::Confirm);
    QCOMPARE(question.button, u"Отправить без темы"_s);
    QVERIFY2(question.text.startsWith(u"У письма нет темы."_s), qPrintable(question.text));
    QTest::qWait(200);
    QCOMPARE(m_peer->messages().size(), send ? 1 : 0);
}

TARNWICK_GUI_TEST_MAIN(TestMailingWindow)
#include "TestMailingWindow.moc"
