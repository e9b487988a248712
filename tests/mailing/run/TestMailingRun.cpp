// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDelivery.h"
#include "RunFixture.h"

#include "CertificateTrustStore.h"
#include "InterruptedRun.h"
#include "RunJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reason the address check gives for an entry with no «@». The tests for the author's address, the
// report and the results table all insert it into their expected lines, so a change of that
// wording is made here once.
const QString noAt = u"в нём нет знака «@» — впишите адрес целиком, вида имя@домен.ru"_s;

// Marks every text the run passes through tr(), so that a test can tell a
// translatable text from one that bypasses the translation.
class MarkingTranslator : public QTranslator
{
public:
    // Prefix put before each translated text. everyTextIsTranslatable() looks for it at the start
    // of a string, so a text glued together with an untranslated beginning fails there as well.
    static QString mark() { return QStringLiteral("⟦"); }

    // QTranslator reports itself empty until a file is loaded, and installTranslator() returns
    // false for an empty translator. Nothing is loaded here, so without this override the QVERIFY
    // around installTranslator() would fail.
    bool isEmpty() const override { return false; }
    // Qt passes the class name given to tr() as the context. A listed context gets its source text
    // back behind the mark; the comment and plural arguments play no part. A class that words run
    // texts but is missing from the list comes back unmarked, and everyTextIsTranslatable() then
    // fails on its texts.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The run and the parts that word what it does.
        static const QByteArrayList contexts { "MailingRun", "RunStartCheck", "RunReport", "ResultsRecorder",
            "RunJournal", "InterruptedRun", "RunEntries", "RunLetterCheck", "UnreachableServerQuestion",
            "CloseDuringRun" };
        // A null string tells Qt that this translator has no translation, so the lookup goes on
        // and ends with the source text. An empty but non-null string would be taken as the
        // translation itself.
        if (!contexts.contains(QByteArray(context)))
            return {};
        return mark() + QString::fromUtf8(sourceText);
    }
};

} // namespace

// Drives a MailingRun through scripted deliveries, prompts, a window and clocks, all taken from
// the fixture, and compares what reaches each of them. A test fills the list with setEntries(),
// scripts answers by address in m_delivery, hooks into a delivery through duringDelivery, runs to
// the end and then reads requests, report, marks and files. Later tests add several connections
// through useConnections() and restarts through endsAbruptlyDuring() and restartProgram(). Tests
// ending in _data() supply the rows for the test of the same name.
class TestMailingRun : public QObject, private RunFixture<FakeDelivery>
{
    Q_OBJECT

private slots:
    void init();

    void validation_data();
    void validation();
    void timestamp_data();
    void timestamp();

    void startReturnsBeforeTheFirstDelivery_data();
    void startReturnsBeforeTheFirstDelivery();
    void runReportsEveryStep();
    void invalidAddressIsPassedOver_data();
    void invalidAddressIsPassedOver();
    void addressesTheStandardsAllowAreSent();
    void titleCountsPlacesAmongCheckedEntries();
    void bodyIsTakenOnce_data();
    void bodyIsTakenOnce();
    void settingsAreReadForEveryEntry();
    void progressCountsFinishedLetters_data();
    void progressCountsFinishedLetters();
    void stop_data();
    void stop();
    void stopWhileIdleHasNoEffect();
    void stopBeforeTheLetterArrives();
    void lostConnectionEndsTheRunCleanly();
    void failureReasonNeverShowsThePassword();
    void startDuringRunIsRefused();
    void entriesRemovedDuringRun();
    void closeWhileIdle();
    void closeAnsweredNo();
    void closeAnsweredYes();
    void closeCutsOffAHangingDelivery();
    void destroyingTheRunCancelsItsDelivery();
    void everyTextIsTranslatable();

    void mergedLetters_data();
    void mergedLetters();
    void missingPlaceholderStopsBeforeAnyDelivery();
    void hostileLetterStopsBeforeAnyDelivery_data();
    void hostileLetterStopsBeforeAnyDelivery();
    void checkedLetterGoesToEveryone_data();
    void checkedLetterGoesToEveryone();
    void repeatedAddressGetsOneLetter_data();
    void repeatedAddressGetsOneLetter();
    void suppressedAddressIsPassedOver();
    void pace_data();
    void pace();
    void paceCountsDownInTheStatus();
    void dailyLimitHoldsAcrossRuns_data();
    void dailyLimitHoldsAcrossRuns();
    void stopDuringAPause();
    void temporaryFailures_data();
    void temporaryFailures();
    void resultsFile();
    void unwritableResultsFileIsNoStop();
    void markFailed();
    void untrustedCertificate_data();
    void untrustedCertificate();
    void requestCarriesSecurity();
    void shortPasswordKeepsRepliesReadable();
    void refusedLoginStopsTheRun_data();
    void refusedLoginStopsTheRun();
    void unansweredDeliveriesAskWhetherToGoOn_data();
    void unansweredDeliveriesAskWhetherToGoOn();

    void parallelEntriesReportAsBlocksInEndOrder();
    void stopCancelsEveryDeliveryUnderWay();
    void connectionFailureWaitsForDeliveriesInFlight();
    void paceAcrossConnections_data();
    void paceAcrossConnections();
    void oneCertificateQuestionForParallelRefusals();

    void journalRecordsEachLetterBeforeItsDot();
    void stoppedRunLeavesTheRestToSend_data();
    void stoppedRunLeavesTheRestToSend();
    void startAfterStopGoesOnWithTheMailing();
    void interruptedRunGoesOn();
    void goingOnSkipsMailboxesAlreadyWrittenTo();
    void changedLetterIsToldBeforeGoingOn();
    void credentialsArePreparedBeforeEachDelivery();

private:
    void startRun();
    // Gives the run `count` connections: the fixture's delivery and fakes
    // with its scripts, all in m_fakes; m_ends collects the addresses in the
    // order their deliveries end, m_mostInFlight the most under way at once.
    void useConnections(int count);
    QStringList parallelEntries(int count);
    // The program ends while delivery `number` is under way (as at a crash):
    // the run and its window go without winding up.
    bool endsAbruptlyDuring(int number);
    // A new run and window over the same list, letter and journal folder, as
    // the program has after a restart; the deliveries forget their scripts.
    void restartProgram();

    // Plain pointers, not owned here: the first is the fixture's m_delivery, the others belong to
    // the run that received them from the factory. Tests read them after the run has ended, so the
    // run object must still exist at that point.
    QList<FakeDelivery *> m_fakes;
    // Besides giving the order of ends, its size is the number of finished deliveries, from which
    // the slot in useConnections() works out how many are still under way.
    QStringList m_ends;
    // Stays 0 unless a test calls useConnections(), because nothing else updates it.
    int m_mostInFlight = 0;
};

// Qt Test calls init() before each test function and again before each data row, all on the same
// object. The three members below belong to this class rather than to the fixture, so resetRun()
// does not clear them; stale pointers in m_fakes or old ends would otherwise distort the next
// count.
void TestMailingRun::init()
{
    resetRun();
    m_fakes.clear();
    m_ends.clear();
    m_mostInFlight = 0;
}

// Scripts, turns and onStart are copied when the run asks the factory for a delivery, so a test
// sets them on m_delivery before starting. A later change to m_delivery does not reach fakes that
// already exist, and duringDelivery is not copied at all: it fires for the fixture's delivery
// alone. Calling this twice in one test would watch m_delivery twice and count its ends double.
void TestMailingRun::useConnections(int count)
{
    m_settings.connections = count;
    const auto watch = [this](FakeDelivery *fake) {
        m_fakes.append(fake);
        // Deliveries under way are all requests started on all fakes minus the ends noted so far.
        // The one ending now is still counted, because it is appended to m_ends afterwards: with
        // three started and none ended the result is 3. Looking at ends is enough, since the
        // number can only fall at an end and so has its peak just before one.
        connect(fake, &Delivery::finished, this, [this, fake] {
            int started = 0;
            for (const FakeDelivery *each : std::as_const(m_fakes))
                started += int(each->requests.size());
            m_mostInFlight = qMax(m_mostInFlight, started - int(m_ends.size()));
            // A fake carries one letter at a time, so its last request is the one that has just
            // ended. That holds as long as the fake has not been given its next request by the
            // time the slot runs.
            m_ends << fake->requests.last().recipientAddress;
        });
    };
    // The fixture's delivery is the first connection and does not come from the factory, so it has
    // to be watched by hand. For a count of 3 the factory therefore supplies two more.
    watch(m_delivery.get());
    // The run keeps this function and calls it after useConnections() has returned, so the local
    // watch is captured by value; a reference to it would dangle.
    m_run->setDeliveryFactory([this, watch] {
        auto fake = std::make_unique<FakeDelivery>();
        fake->scripts = m_delivery->scripts;
        fake->firstScripts = m_delivery->firstScripts;
        fake->laterTurns = m_delivery->laterTurns;
        fake->onStart = m_delivery->onStart;
        watch(fake.get());
        // Ownership passes to the run here. The pointer already stored by watch() stays valid,
        // because moving the unique_ptr does not move the object it points to.
        return std::unique_ptr<Delivery>(std::move(fake));
    });
}

// Row i gets the address r<i>@example.com, so a count of 3 gives r0, r1 and r2, and a row number
// in a test can be read off the address. Up to ten entries the alphabetical order equals the list
// order, which the comparison of sorted ends relies on; with more, r10 would sort before r2.
QStringList TestMailingRun::parallelEntries(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << u"r%1@example.com"_s.arg(i);
    setEntries(texts);
    return texts;
}

// Deliveries are numbered from 0, so 1 means the second. Both objects are destroyed from inside
// the delivery's hook, without a stop or a close beforehand. On success m_run and m_window are
// null, and the caller must go through restartProgram() before using either. The result is false
// if the delivery did not come up within five seconds.
bool TestMailingRun::endsAbruptlyDuring(int number)
{
    bool ended = false;
    // The hook writes to a local of this function by reference, so it must not fire once the
    // function has returned. restartProgram() takes it off the delivery before a new run can
    // start.
    m_delivery->duringDelivery = [this, &ended, number](int delivery) {
        if (delivery == number) {
            // The window was built on the run, so it goes first; in the other order it would for a
            // moment refer to a run that no longer exists.
            m_window.reset();
            m_run.reset();
            ended = true;
        }
    };
    m_run->start();
    return QTest::qWaitFor([&] { return ended; }, 5000);
}

// Replaces the run and the window but keeps settings, list, marks, letter, prompts and the files
// on disk, which is what a restarted program finds. The requests are cleared so that a test counts
// the letters of the new run alone. The results path is not set here; a test that needs a
// particular one sets it itself.
void TestMailingRun::restartProgram()
{
    m_delivery->scripts.clear();
    // Besides ending the scripted interruption, this drops the reference to the local flag in
    // endsAbruptlyDuring().
    m_delivery->duringDelivery = nullptr;
    m_delivery->requests.clear();
    m_run = std::make_unique<MailingRun>(m_settings, *m_recipients, *m_letter, *m_delivery, *m_prompts);
    // The same clocks as before the restart, so timestamps in the new run's report still match
    // what stamp() gives.
    m_run->setClock([this] { return m_moment; });
    m_run->setRunClock(m_runClock.get());
    m_run->setJournalFolder(journalFolder());
    // Built last because it takes the run by reference; the old window must not be followed by a
    // run it does not know.
    m_window = std::make_unique<FakeRunWindow>(*m_run);
}

// A failing QVERIFY inside a helper records the failure but returns from the helper alone, so the
// calling test carries on. Tests in which nothing after a run that did not end would make sense
// call runToEnd() in their own QVERIFY instead.
void TestMailingRun::startRun()
{
    QVERIFY(runToEnd());
}

// Each row gives the settings before Start and the complete, ordered list of messages they
// produce. An empty list means the checks pass and the one entry is sent. The numbers in the row
// names are places in the order of checks, and several checks can speak for one mistake: an empty
// list has neither recipients nor checked ones, hence two messages.
void TestMailingRun::validation_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("unchecked");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QStringList>("messages");

    const QStringList one { u"to@example.com"_s };
    const QString author = u"author@example.com"_s;
    QTest::newRow("empty list: checks 1 and 2")
        << QStringList() << QList<int>() << author << false << QString() << QString() << QString()
        << QStringList { u"Сперва в настроках укажите получателей письма!"_s,
               u"Сперва в настройках пометьте получателей письма!"_s };
    QTest::newRow("none checked") << QStringList { u"a@example.com"_s, u"b@example.com"_s }
                                  << QList<int> { 0, 1 } << author << false << QString() << QString()
                                  << QString()
                                  << QStringList { u"Сперва в настройках пометьте получателей письма!"_s };
    // An address without «@» fails twice, first as not given and then as wrong, with the reason
    // appended. The next row has an «@» and so gets the second message alone, with the comma as
    // its reason.
    QTest::newRow("author without @: checks 3 and 4")
        << one << QList<int>() << u"author.example.com"_s << false << QString() << QString() << QString()
        << QStringList { u"Сперва в настройках укажите Ваш почтовый адрес!"_s,
               u"Вы неправильно указали Ваш почтовый адрес: %1."_s.arg(noAt) };
    QTest::newRow("author with @ but invalid")
        << one << QList<int>() << u"автор@example,com"_s << false << QString() << QString() << QString()
        << QStringList {
               u"Вы неправильно указали Ваш почтовый адрес: в нём запятая — оставьте в записи один адрес без "
               u"запятых."_s
           };
    QTest::newRow("author as the standards allow") << one << QList<int>() << u"o'brien+news@t.co"_s << false
                                                   << QString() << QString() << QString() << QStringList();
    QTest::newRow("authorization off ignores empty login")
        << one << QList<int>() << author << false << QString() << QString() << QString() << QStringList();
    QTest::newRow("empty login") << one << QList<int>() << author << true << QString() << u"pw"_s << u"pw"_s
                                 << QStringList { u"Вы не ввели логин!"_s };
    // The repetition differs from the password here, yet there is no message about it: after an
    // empty password the repetition is not looked at. The following row shows that an empty login,
    // in contrast, does not end the checks.
    QTest::newRow("empty password ends the checks")
        << one << QList<int>() << author << true << u"user"_s << QString() << u"other"_s
        << QStringList { u"Вы не ввели пароль!"_s };
    QTest::newRow("empty login and password")
        << one << QList<int>() << author << true << QString() << QString() << QString()
        << QStringList { u"Вы не ввели логин!"_s, u"Вы не ввели пароль!"_s };
    // An empty repetition is reported as missing and also as different from the password, so two
    // messages follow each other.
    QTest::newRow("repetition empty: checks 7 and 8")
        << one << QList<int>() << author << true << u"user"_s << u"pw"_s << QString()
        << QStringList { u"Повторите пароль!"_s, u"Вы неправильно ввели пароль!"_s };
    // «Secret» against «secret» must not pass: the two fields are compared with regard to case.
    QTest::newRow("passwords differ in case")
        << one << QList<int>() << author << true << u"user"_s << u"Secret"_s << u"secret"_s
        << QStringList { u"Вы неправильно ввели пароль!"_s };
    QTest::newRow("everything right")
        << one << QList<int>() << author << true << u"user"_s << u"Пароль"_s << u"Пароль"_s << QStringList();
}

// Runs Start with the row's settings and compares the messages. When there are none, the single
// entry leads to one request, and the activity signal comes twice, on at the start and off at the
// end.
void TestMailingRun::validation()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, unchecked);
    QFETCH(QString, author);
    QFETCH(bool, auth);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QStringList, messages);

    setEntries(entries, unchecked);
    m_settings.senderAddress = author;
    m_settings.useAuthentication = auth;
    m_settings.login = login;
    m_settings.password = password;
    m_settings.passwordAgain = again;

    QSignalSpy active(m_run.get(), &MailingRun::sendingActiveChanged);
    startRun();
    QCOMPARE(m_prompts->messages(), messages);
    if (messages.isEmpty()) {
        QCOMPARE(m_delivery->requests.size(), 1);
        QCOMPARE(active.size(), 2);
    } else {
        // A Start whose checks fail changes nothing.
        QCOMPARE(m_window->reportClears, 0);
        // Together with the count of clears this shows that the refusal comes before any
        // preparation: the body is not asked for, no title is set, no signal is sent and the
        // window hears of no end. The report of an earlier run would thus stay readable.
        QVERIFY(m_window->report.isEmpty());
        QVERIFY(m_letter->bodyRequests.isEmpty());
        QVERIFY(m_delivery->requests.isEmpty());
        QVERIFY(m_window->titleHistory.isEmpty());
        QCOMPARE(active.size(), 0);
        QCOMPARE(m_window->finishes, 0);
    }
}

// The expected text is the same for each locale: day, month and year with dots, 24-hour time,
// padded to two digits and written in Western digits. The row for ar_EG would differ if the
// locale's own digits were used, and the one for 5 March 2024 checks the padding, giving
// 05.03.2024 14:07:09.
void TestMailingRun::timestamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected");
    const QDateTime morning(QDate(2026, 12, 15), QTime(8, 12, 1));
    QTest::newRow("Russian") << u"ru_RU"_s << morning << u"15.12.2026 08:12:01"_s;
    QTest::newRow("American") << u"en_US"_s << morning << u"15.12.2026 08:12:01"_s;
    QTest::newRow("Arabic digits") << u"ar_EG"_s << morning << u"15.12.2026 08:12:01"_s;
    QTest::newRow("afternoon, early in the year")
        << u"en_US"_s << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)) << u"05.03.2024 14:07:09"_s;
    QTest::newRow("midnight") << u"de_DE"_s << QDateTime(QDate(2025, 1, 1), QTime(0, 0))
                              << u"01.01.2025 00:00:00"_s;
}

void TestMailingRun::timestamp()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    // A default-constructed QLocale is the current default, so it can be put back afterwards.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const QString text = MailingRun::timestamp(moment);
    // The default locale belongs to the whole process. It is restored before the comparison
    // because a failing QCOMPARE returns at once and would leave the foreign locale set for the
    // tests that follow.
    QLocale::setDefault(before);
    QCOMPARE(text, expected);
}

// The two rows differ in when the letter's body arrives, during the request or later from the
// event loop. The state right after start() has to be the same in both.
void TestMailingRun::startReturnsBeforeTheFirstDelivery_data()
{
    QTest::addColumn<bool>("letterAnswersLater");
    QTest::newRow("letter at once") << false;
    QTest::newRow("letter from the event loop") << true;
}

// start() prepares and returns; the letters go out from the event loop. Everything checked
// directly after the call therefore runs without any events being processed, and a delivery begun
// inside start() would show up as a request.
void TestMailingRun::startReturnsBeforeTheFirstDelivery()
{
    QFETCH(bool, letterAnswersLater);
    m_letter->answerLater = letterAnswersLater;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QSignalSpy active(m_run.get(), &MailingRun::sendingActiveChanged);

    m_run->start();
    QVERIFY(m_run->isActive());
    QCOMPARE(active.size(), 1);
    QCOMPARE(m_window->reportClears, 1);
    QVERIFY(m_window->progressVisible);
    QVERIFY(m_window->report.isEmpty());
    QVERIFY(m_delivery->requests.isEmpty());

    // Here the event loop gets its turn. The activity signal then has its second emission, which
    // belongs to the end of the run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->isActive(), 5000);
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_run->sentCount(), 2);
    QCOMPARE(active.size(), 2);
    QCOMPARE(m_window->finishes, 1);
}

// Six entries of which row 1 is unchecked, so the run covers five: three are sent, one has an
// invalid address and one is refused by the server. The test compares the whole report with
// nothing left out, so any added, lost or reordered line fails here.
void TestMailingRun::runReportsEveryStep()
{
    setEntries({ u"first@example.com"_s, u"skipped@example.com"_s, u"not-an-address"_s,
                   u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });
    m_delivery->scripts.insert(
        u"refused@example.com"_s, { { DeliveryOutcome::Failed, u"550 No such user here"_s }, false });

    startRun();

    const QString s = stamp();
    const QStringList smtp = smtpLines();
    QStringList expected;
    expected << u"> [%1] Отправка на: first@example.com"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // The block for an invalid address is shorter than the others: header and reason, with neither
    // connection lines nor the closing «>», because no delivery was started for it.
    expected << u"> [%1] Отправка на: not-an-address"_s.arg(s)
             << u"Адрес «not-an-address» неправильный: %1. Письмо не отправлено; исправьте адрес в "
                u"списке получателей."_s.arg(noAt);
    expected << u"> [%1] Отправка на: ivan@example.com[Иван Петров]"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // The server's words stand between the connection lines and the line that calls the delivery
    // failed.
    expected << u"> [%1] Отправка на: refused@example.com"_s.arg(s) << smtp << u"550 No such user here"_s
             << u"> [%1] Отправка провалена"_s.arg(s) << u">"_s;
    expected << u"> [%1] Отправка на: last@example.com"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // Three sent of five checked. The invalid address counts in the total, the unchecked row does
    // not.
    expected << runEnd(3, 5);
    QCOMPARE(m_window->report, expected);

    // The place among the entries checked at Start, of their number.
    QCOMPARE(m_window->titleHistory,
        (QStringList {
            u"Отсылка 1/5"_s, u"Отсылка 2/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s }));
    // The invalid address sets a status too, so the entries checked at Start occupy places 0, 1
    // and 2, and the third of them is Ivan's.
    QCOMPARE(m_window->statusHistory.at(2), u" Текущий адресат: ivan@example.com[Иван Петров]"_s);
    QCOMPARE(m_window->status, u" Готово"_s);
    // The invalid address keeps its mark; the refused one loses it.
    QCOMPARE(checkMarks(), (QList<bool> { true, false, true, true, false, true }));
    QCOMPARE(m_run->sentCount(), 3);
    // The current row is back at the first one when the run has ended.
    QCOMPARE(m_window->current, 0);
    QVERIFY(!m_window->progressVisible);
    // The window hears of the end once the summary stands and the run is over.
    QCOMPARE(m_window->finishes, 1);
    // The window copies the report when it is told of the end; that copy must already contain the
    // summary.
    QCOMPARE(m_window->reportAtFinish, expected);
    QVERIFY(!m_window->activeAtFinish);

    // Four requests for five entries, since the invalid address gets none. Ivan, third in the
    // walk, is thus the second request, and his entry has been split into the address and the name
    // from the brackets.
    QCOMPARE(m_delivery->requests.size(), 4);
    const DeliveryRequest &named = m_delivery->requests.at(1);
    QCOMPARE(named.recipientAddress, u"ivan@example.com"_s);
    QCOMPARE(named.recipientName, u"Иван Петров"_s);
    QCOMPARE(m_delivery->requests.at(0).recipientName, QString());
    // The test sets neither value, so these are the ones the settings hold after the fixture's
    // reset.
    QCOMPARE(named.port, 25);
    QCOMPARE(named.replyWaitMs, 6000);
}

// Addresses with plus signs, apostrophes, slashes and very short domains are easy to reject by
// mistake. Comparing the complete list catches both a refused address and one changed on its way
// to the request.
void TestMailingRun::addressesTheStandardsAllowAreSent()
{
    const QStringList addresses { u"user+tag@gmail.com"_s, u"o'brien@example.ie"_s, u"anna@t.co"_s,
        u"x@y.ru"_s, u"a&b=c?d%e/f#g@example.com"_s };
    setEntries(addresses);
    startRun();

    QStringList sent;
    for (const DeliveryRequest &request : std::as_const(m_delivery->requests))
        sent.append(request.recipientAddress);
    QCOMPARE(sent, addresses);
}

// An entry is shown whole in the header, while the reason quotes just the address without the
// bracketed name; a name alone leaves that address empty. The row with two addresses shows which
// reason wins when several apply: the space is named, not the semicolon or the second «@».
void TestMailingRun::invalidAddressIsPassedOver_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no @") << u"not-an-address"_s << u"not-an-address"_s << QString(noAt);
    QTest::newRow("with a name") << u"ivan@@example.com[Иван]"_s << u"ivan@@example.com"_s
                                 << u"в нём больше одного знака «@» — оставьте один адрес"_s;
    QTest::newRow("name only") << u"[Иван]"_s << QString()
                               << u"адрес пуст — впишите адрес вида имя@домен.ru"_s;
    QTest::newRow("two addresses") << u"a@example.com; b@example.com"_s << u"a@example.com; b@example.com"_s
                                   << u"в нём пробел — уберите пробелы"_s;
    QTest::newRow("doubled dot") << u"ivan..petrov@example.com"_s << u"ivan..petrov@example.com"_s
                                 << u"точка стоит в начале или в конце имени ящика либо две точки подряд — "
                                    u"уберите лишнюю точку"_s;
}

// The invalid entry stands first, so the test also shows that the walk goes on to the next one.
// The summary says one of two, and both marks remain: the user is to correct the address, not to
// lose it from the selection.
void TestMailingRun::invalidAddressIsPassedOver()
{
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QFETCH(QString, reason);
    setEntries({ entry, u"b@example.com"_s });
    startRun();

    const QString s = stamp();
    // The third line is already the header of the next entry, which shows that no blank «>» line
    // closes the block of a skipped address.
    QCOMPARE(m_window->report.mid(0, 3),
        (QStringList { u"> [%1] Отправка на: %2"_s.arg(s, entry),
            u"Адрес «%1» неправильный: %2. Письмо не отправлено; исправьте адрес в списке получателей."_s.arg(
                address, reason),
            u"> [%1] Отправка на: b@example.com"_s.arg(s) }));
    QCOMPARE(m_delivery->requests.size(), 1);
    QCOMPARE(reportEnd(runEnd(1, 2)), runEnd(1, 2));
    QCOMPARE(checkMarks(), (QList<bool> { true, true }));
}

// Unchecking rows 1 to 4 and 6 to 8 leaves rows 0, 5 and 9, that is r1, r6 and r10. The title must
// count them as 1/3, 2/3 and 3/3, not by their row in the list such as 6/10.
void TestMailingRun::titleCountsPlacesAmongCheckedEntries()
{
    QStringList entries;
    for (int i = 1; i <= 10; ++i)
        entries << u"r%1@example.com"_s.arg(i);
    setEntries(entries, { 1, 2, 3, 4, 6, 7, 8 });
    startRun();
    QCOMPARE(m_window->titleHistory.mid(0, 3),
        (QStringList { u"Отсылка 1/3"_s, u"Отсылка 2/3"_s, u"Отсылка 3/3"_s }));
    QCOMPARE(reportEnd(runEnd(3, 3)), runEnd(3, 3));
}

// An empty body is sent as a single space. The last row also shows that an empty HTML body is not
// replaced by the plain text, although a text is there.
void TestMailingRun::bodyIsTakenOnce_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("bodyHtml");
    QTest::addColumn<QString>("bodyText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << false << u"<b>x</b>"_s << u"x"_s << u"x"_s;
    QTest::newRow("html") << true << u"<b>x</b>"_s << u"x"_s << u"<b>x</b>"_s;
    QTest::newRow("empty text") << false << u"<b></b>"_s << QString() << u" "_s;
    QTest::newRow("empty html") << true << QString() << u"x"_s << u" "_s;
}

// The body is fetched once for the run, in the format the settings ask for, and that copy serves
// every letter. Both versions are overwritten while the first letter is under way, so a second
// fetch would show up as «changed» in the second request and as another item in bodyRequests.
void TestMailingRun::bodyIsTakenOnce()
{
    QFETCH(bool, html);
    QFETCH(QString, bodyHtml);
    QFETCH(QString, bodyText);
    QFETCH(QString, expected);
    m_settings.sendAsHtml = html;
    m_letter->bodyHtml = bodyHtml;
    m_letter->bodyText = bodyText;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // Changes to the document during the run do not reach it.
    m_delivery->duringDelivery = [this](int) {
        m_letter->bodyHtml = u"changed"_s;
        m_letter->bodyText = u"changed"_s;
    };
    startRun();
    QCOMPARE(m_letter->bodyRequests, QList<bool> { html });
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).body, expected);
    QCOMPARE(m_delivery->requests.at(1).body, expected);
    QCOMPARE(m_delivery->requests.at(0).html, html);
}

// Unlike the body, the subject, server settings and attachments are read afresh as each entry's
// turn comes. The first request keeps the old values although the settings change while it is
// under way, so it must hold its own copies.
void TestMailingRun::settingsAreReadForEveryEntry()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_settings.subject = u"Первая"_s;
    m_settings.senderName = u"Автор"_s;
    const QString attachment = m_dir->filePath(u"one.txt"_s);
    QFile file(attachment);
    // The attachment has to exist on disk: a run with a missing one is refused before its first
    // letter, as a row of hostileLetterStopsBeforeAnyDelivery_data() shows.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("one") == 3);
    file.close();
    m_letter->attachments = QStringList { attachment };
    // The settings dialog applies new settings during the first delivery.
    m_delivery->duringDelivery = [this](int) {
        // The repeated password is left as it was, and the second letter still goes out with the
        // new login. The comparison of the two passwords belongs to the checks at Start and is not
        // made again for each entry.
        m_settings.subject = u"Вторая"_s;
        m_settings.smtpPort = 2525;
        m_settings.useAuthentication = true;
        m_settings.login = u"user"_s;
        m_settings.password = u"pw"_s;
        m_letter->attachments.clear();
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    const DeliveryRequest &first = m_delivery->requests.at(0);
    const DeliveryRequest &second = m_delivery->requests.at(1);
    QCOMPARE(first.subject, u"Первая"_s);
    QCOMPARE(first.senderName, u"Автор"_s);
    QCOMPARE(first.senderAddress, u"author@example.com"_s);
    QCOMPARE(first.attachments, QStringList { attachment });
    QVERIFY(!first.useAuthentication);
    QCOMPARE(second.subject, u"Вторая"_s);
    QCOMPARE(second.port, 2525);
    QVERIFY(second.useAuthentication);
    QCOMPARE(second.login, u"user"_s);
    QCOMPARE(second.password, u"pw"_s);
    QVERIFY(second.attachments.isEmpty());
}

// The same positions are expected for both rows, so the bar may not depend on how many letters
// travel at once.
void TestMailingRun::progressCountsFinishedLetters_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
}

// The bar moves with every entry whose turn is over, whichever connection
// carried it: not with one connection's write.
void TestMailingRun::progressCountsFinishedLetters()
{
    // Eight entries give nine positions, 0 to 8, each exactly once: one at the start and one for
    // each finished entry. Two connections ending close together must not skip a step or repeat
    // one.
    QFETCH(int, connections);
    parallelEntries(8);
    useConnections(connections);
    bool visibleDuringDelivery = false;
    // The hook is set on the fixture's delivery alone, which is enough because it carries the
    // first letter whatever the number of connections.
    m_delivery->duringDelivery = [&](int) { visibleDuringDelivery = m_window->progressVisible; };
    startRun();
    QVERIFY(visibleDuringDelivery);
    QVERIFY(!m_window->progressVisible);
    QCOMPARE(m_window->progressMaximum, 8);
    QCOMPARE(m_window->progressPositions, (QList<qint64> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
}

// Deliveries are numbered from 0, so a stop during delivery 2 leaves three of them made. In that
// row all letters are out, and the run is still reported as interrupted.
void TestMailingRun::stop_data()
{
    QTest::addColumn<int>("stopDuring");
    QTest::addColumn<int>("deliveries");
    QTest::newRow("during the first entry") << 0 << 1;
    QTest::newRow("during the last entry") << 2 << 3;
}

// With one connection a stop lets the letter under way finish and then ends the walk. That letter
// counts as sent, so the summary shows 1/3 or 3/3, with the line about the interruption directly
// before it.
void TestMailingRun::stop()
{
    QFETCH(int, stopDuring);
    QFETCH(int, deliveries);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    // Stop arrives from the event loop while a delivery is under way, as
    // the button's click would.
    m_delivery->duringDelivery = [&](int number) {
        if (number == stopDuring)
            m_run->requestStop();
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), deliveries);
    const QString s = stamp();
    QCOMPARE(reportEnd((QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s,
                            u"> Отсылка писем прервана пользователем"_s, u">"_s }
                 + runEnd(deliveries, 3))),
        (QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s,
             u"> Отсылка писем прервана пользователем"_s, u">"_s }
            + runEnd(deliveries, 3)));
}

// A request to stop that arrives while nothing runs must not be remembered. If it were, the next
// run would end before its first letter.
void TestMailingRun::stopWhileIdleHasNoEffect()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_run->requestStop();
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QVERIFY(!m_window->report.contains(u"> Отсылка писем прервана пользователем"_s));
}

// A lost connection ends the run as cleanly as a finished one.
void TestMailingRun::lostConnectionEndsTheRunCleanly()
{
    // Built from the server and port of the settings and the reason the delivery gives. The same
    // text goes to the message box and to the report.
    const QString message = u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): Connection refused"_s;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // A connection that cannot be made is not a failure of this one address: there is no «Отправка
    // провалена» line, the entry keeps its mark and the walk ends, because the next letter would
    // meet the same server.
    m_delivery->scripts.insert(
        u"a@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"Connection refused"_s }, false });
    QSignalSpy active(m_run.get(), &MailingRun::sendingActiveChanged);

    startRun();

    QCOMPARE(m_delivery->requests.size(), 1);
    QCOMPARE(m_prompts->messages(), QStringList { message });
    QCOMPARE(active.size(), 2);
    // The report tells it too, right before the summary.
    QCOMPARE(reportEnd(QStringList { message } + runEnd(0, 2)), QStringList { message } + runEnd(0, 2));
    QCOMPARE(m_window->finishes, 1);
    QVERIFY(!m_window->report.contains(u"> [%1] Отправка провалена"_s.arg(stamp())));
    QCOMPARE(m_window->status, u" Готово"_s);
    QVERIFY(!m_window->progressVisible);
    // Both entries keep their marks; the second was never tried.
    QCOMPARE(checkMarks(), (QList<bool> { true, true }));
    // Closing needs no question afterwards, so the run really counts as idle and not as stopped
    // halfway.
    QCOMPARE(m_run->closeQuery(), MailingRun::CloseAnswer::Close);
}

// The password is replaced by «***» wherever a server's reply repeats it. The two entries cover
// both ways such a text travels: a refused letter, whose reason goes to the report, and a failed
// connection, whose reason also appears in a message box.
void TestMailingRun::failureReasonNeverShowsThePassword()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_settings.useAuthentication = true;
    m_settings.login = u"user"_s;
    m_settings.password = u"Tajna42"_s;
    // Must equal the password, otherwise the checks at Start refuse the run and nothing is sent.
    m_settings.passwordAgain = u"Tajna42"_s;
    m_delivery->scripts.insert(u"a@example.com"_s,
        { { DeliveryOutcome::Failed, u"535 Authentication failed for Tajna42"_s }, false });
    m_delivery->scripts.insert(
        u"b@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"greeting refused: Tajna42"_s }, false });
    startRun();
    // Report and message boxes are checked together, so a leak in either place fails the loop
    // below.
    const QStringList texts = m_window->report + m_prompts->messages();
    QVERIFY(texts.contains(u"535 Authentication failed for ***"_s));
    QVERIFY(
        texts.contains(u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): greeting refused: ***"_s));
    for (const QString &text : texts)
        QVERIFY2(!text.contains(u"Tajna42"_s), qPrintable(text));
    // One box, for the failed connection; the refused letter before it raised none.
    QCOMPARE(m_prompts->messages().size(), 1);
}

// start() is called again from within the first delivery. A second walk would show as extra
// requests or a doubled count, and a report begun anew would no longer open with a's header.
void TestMailingRun::startDuringRunIsRefused()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->duringDelivery = [this](int number) {
        if (number == 0)
            m_run->start();
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_run->sentCount(), 2);
    QCOMPARE(m_window->report.first(), u"> [%1] Отправка на: a@example.com"_s.arg(stamp()));
    QCOMPARE(reportEnd(runEnd(2, 2)), runEnd(2, 2));
}

// The entries are fixed at Start but the list stays editable. Removed entries whose turn has not
// come get no letter, yet they remain in the total: one sent of four. When b's failure arrives its
// row is already gone, and a's mark must not be taken away in its stead.
void TestMailingRun::entriesRemovedDuringRun()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    m_delivery->scripts.insert(u"b@example.com"_s, { { DeliveryOutcome::Failed, u"550 no"_s }, false });
    m_delivery->duringDelivery = [this](int number) {
        // While b is being sent, everything from b on goes from the list.
        if (number == 1)
            for (int row = m_recipients->count() - 1; row >= 1; --row)
                m_recipients->remove(row);
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(checkMarks(), QList<bool> { true });
    QCOMPARE(reportEnd(runEnd(1, 4)), runEnd(1, 4));
}

// With nothing under way the program may close without a question.
void TestMailingRun::closeWhileIdle()
{
    QCOMPARE(m_run->closeQuery(), MailingRun::CloseAnswer::Close);
    QVERIFY(m_prompts->shown().isEmpty());
}

// closeQuery() returns while the question is still open and the run goes on behind it. Answering
// No leaves both letters sent and the confirmation signal silent.
void TestMailingRun::closeAnsweredNo()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_prompts->queueYesNo(false);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    // Starts with the value the test does not expect, so the comparison below fails if the hook
    // never ran.
    MailingRun::CloseAnswer answer = MailingRun::CloseAnswer::Close;
    m_delivery->duringDelivery = [&](int number) {
        if (number == 0)
            answer = m_run->closeQuery();
    };
    startRun();
    // Asked without waiting; the No that came later changed nothing.
    QCOMPARE(answer, MailingRun::CloseAnswer::Asked);
    QCOMPARE(m_prompts->shown().size(), 1);
    QCOMPARE(m_prompts->shown().first().caption, u"Подтверждение"_s);
    QCOMPARE(m_prompts->shown().first().text, u"Идёт отсылка писем. Вы точно хотите выйти?"_s);
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(confirmed.size(), 0);
}

// After Yes the letter under way is finished, the rest is dropped, and closeConfirmed comes only
// when the run is over and the window has been told. A program that quits on this signal therefore
// has the complete report and summary.
void TestMailingRun::closeAnsweredYes()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_prompts->queueYesNo(true);
    QStringList reportWhenConfirmed;
    // A failing check in this slot leaves the slot alone, not the test. The copied report then
    // stays empty and the comparison of the last lines fails as well.
    connect(m_run.get(), &MailingRun::closeConfirmed, this, [&] {
        QVERIFY(!m_run->isActive());
        QCOMPARE(m_window->finishes, 1);
        reportWhenConfirmed = m_window->report;
    });
    MailingRun::CloseAnswer answer = MailingRun::CloseAnswer::Close;
    m_delivery->duringDelivery = [&](int number) {
        if (number == 0)
            answer = m_run->closeQuery();
    };
    startRun();
    QCOMPARE(answer, MailingRun::CloseAnswer::Asked);
    // The delivery under way finished normally; the walk ended after it.
    QCOMPARE(m_delivery->requests.size(), 1);
    QCOMPARE(m_delivery->cancels, 0);
    const QStringList end
        = QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(1, 2);
    QCOMPARE(reportWhenConfirmed.mid(reportWhenConfirmed.size() - end.size()), end);
}

// The script's second value makes the delivery hang without an answer. Letting it finish, as in
// closeAnsweredYes(), would wait indefinitely, so the close has to cancel it. The cut letter is
// reported as failed because of the closing, and the summary counts none of two.
void TestMailingRun::closeCutsOffAHangingDelivery()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->scripts.insert(u"a@example.com"_s, { {}, true });
    m_prompts->queueYesNo(true);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    m_delivery->duringDelivery = [this](int) { m_run->closeQuery(); };
    startRun();
    QCOMPARE(m_delivery->cancels, 1);
    QCOMPARE(confirmed.size(), 1);
    const QString s = stamp();
    QCOMPARE(reportEnd(QStringList({ u"Отправка прервана: программа закрывается."_s,
                           u"> [%1] Отправка провалена"_s.arg(s), u">"_s,
                           u"> Отсылка писем прервана пользователем"_s, u">"_s })
                 + runEnd(0, 2)),
        QStringList({ u"Отправка прервана: программа закрывается."_s, u"> [%1] Отправка провалена"_s.arg(s),
            u">"_s, u"> Отсылка писем прервана пользователем"_s, u">"_s })
            + runEnd(0, 2));
}

// The delivery belongs to the fixture and outlives the run, so the run has to cancel it when it is
// destroyed. The window goes before the run it was built on.
void TestMailingRun::destroyingTheRunCancelsItsDelivery()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->scripts.insert(u"a@example.com"_s, { {}, true });
    bool destroyed = false;
    m_delivery->duringDelivery = [&](int) {
        m_window.reset();
        m_run.reset();
        destroyed = true;
    };
    m_run->start();
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 5000);
    QCOMPARE(m_delivery->cancels, 1);
    // The delivery's late answer reaches no one.
    QTest::qWait(20);
    // The short wait above lets queued events run. A callback into the destroyed run would crash
    // there, and a walk that continued would start a second delivery.
    QCOMPARE(m_delivery->requests.size(), 1);
}

// Stop is requested in the gap between start() and the arrival of the body. The run then ends from
// the event loop without a letter, and its report holds just the interruption and a summary of
// none of two.
void TestMailingRun::stopBeforeTheLetterArrives()
{
    m_letter->answerLater = true;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_run->start();
    m_run->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->isActive(), 5000);
    QVERIFY(m_delivery->requests.isEmpty());
    QCOMPARE(m_window->report,
        QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(0, 2));
}

// Gathers what two runs and a refused Start write into the report, status, title and boxes while
// the marking translator is installed. Each collected text has to carry the mark, except those the
// run only passes on.
void TestMailingRun::everyTextIsTranslatable()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const auto marked = [](const QString &text) { return text.startsWith(MarkingTranslator::mark()); };

    // The checks before a run.
    m_settings.senderAddress = u"автор"_s;
    m_settings.useAuthentication = true;
    m_settings.password = u"pw"_s;
    startRun();
    const QStringList checks = m_prompts->messages();
    // Two messages for the empty list, two for an author without «@», one for the empty login and
    // two for the missing repetition make seven. The message for an empty password cannot join
    // them, as it would end the checks before the repetition.
    QCOMPARE(checks.size(), 7);
    for (const QString &text : checks)
        QVERIFY2(marked(text), qPrintable(text));

    // A run with every kind of entry, closed during its last delivery; then
    // one that loses its connection.
    m_prompts->clear();
    // Default settings remove the mistakes of the first part. The sender and the server are then
    // filled in again, because the run must get past its checks.
    m_settings = MailSettings {};
    m_settings.senderAddress = u"author@example.com"_s;
    m_settings.smtpHost = u"127.0.0.1"_s;
    setEntries({ u"a@example.com"_s, u"wrong"_s, u"refused@example.com"_s, u"c@example.com"_s });
    const QString serverReason = u"550 No such user here"_s;
    m_delivery->scripts.insert(
        u"refused@example.com"_s, { { DeliveryOutcome::Failed, serverReason }, false });
    m_delivery->scripts.insert(u"c@example.com"_s, { {}, true });
    m_prompts->queueYesNo(true);
    m_delivery->duringDelivery = [this](int number) {
        // The invalid address starts no delivery, so a, refused and c are numbers 0, 1 and 2. The
        // close comes during c, which hangs, and so brings up both the question and the line about
        // the cut delivery.
        if (number == 2)
            m_run->closeQuery();
    };
    startRun();
    // Copied before the second run, because a Start that passes its checks clears the report.
    QStringList texts = m_window->report + m_window->statusHistory + m_window->titleHistory;
    for (const FakePrompter::Shown &shown : m_prompts->shown())
        texts << shown.caption << shown.text;

    m_delivery->scripts.insert(
        u"a@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"Connection refused"_s }, false });
    m_delivery->duringDelivery = nullptr;
    startRun();
    texts << m_window->report << m_prompts->messages();
    QCoreApplication::removeTranslator(&translator);

    // Lines that come from the delivery or from the server, and the bare «>», are not worded by
    // the run and so are exempt from the mark.
    const QStringList fromElsewhere = smtpLines() + QStringList { u">"_s, serverReason };
    for (const QString &text : std::as_const(texts)) {
        if (!fromElsewhere.contains(text))
            QVERIFY2(marked(text), qPrintable(text));
    }
    // The loop above proves nothing about a text that was never collected. These two lines make
    // sure that the question and the cut delivery really took place.
    QVERIFY(texts.contains(u"⟦Отправка прервана: программа закрывается."_s));
    QVERIFY(texts.contains(u"⟦Идёт отсылка писем. Вы точно хотите выйти?"_s));
}

// Maria has no town in her fields, so the default after the bar is used: «вашего города». Ivan's
// town contains an ampersand and angle brackets, which are escaped in HTML and left alone in plain
// text.
void TestMailingRun::mergedLetters_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("bodies");
    QTest::newRow("html escapes values") << true << u"<p>{{Имя}} из {{Город|вашего города}}</p>"_s
                                         << QStringList { u"<p>Иван из Тверь &amp; &lt;область&gt;</p>"_s,
                                                u"<p>Мария из вашего города</p>"_s };
    QTest::newRow("plain text keeps values")
        << false << u"{{Имя}} из {{Город|вашего города}}"_s
        << QStringList { u"Иван из Тверь & <область>"_s, u"Мария из вашего города"_s };
}

// Placeholders are filled in for each recipient in the subject, the body and the unsubscribe
// address. Each place has its own encoding: the subject takes values as they are, the body depends
// on the format and the address uses percent encoding.
void TestMailingRun::mergedLetters()
{
    QFETCH(bool, html);
    QFETCH(QString, body);
    QFETCH(QStringList, bodies);
    m_settings.sendAsHtml = html;
    m_settings.subject = u"Здравствуйте, {{Имя}}!"_s;
    m_settings.unsubscribe = u"https://example.com/off?who={{email}}"_s;
    (html ? m_letter->bodyHtml : m_letter->bodyText) = body;
    // Entries and field tables are matched by position. {{email}} appears in neither table and is
    // still filled in, from the address of the entry.
    m_recipients->setImported({ u"ivan@example.com[Иван]"_s, u"maria@example.com[Мария]"_s },
        { { { u"Имя"_s, u"Иван"_s }, { u"Город"_s, u"Тверь & <область>"_s } },
            { { u"Имя"_s, u"Мария"_s } } });

    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QStringList subjects;
    QStringList sent;
    for (const DeliveryRequest &request : std::as_const(m_delivery->requests)) {
        subjects << request.subject;
        sent << request.body;
    }
    QCOMPARE(subjects, (QStringList { u"Здравствуйте, Иван!"_s, u"Здравствуйте, Мария!"_s }));
    QCOMPARE(sent, bodies);
    // Percent-encoded inside the URL, as every merged value there.
    QCOMPARE(m_delivery->requests.at(1).unsubscribe, u"https://example.com/off?who=maria%40example.com"_s);
}

// The first recipient has the field, the second and third do not. The whole mailing is checked
// before the first letter, so even a gets nothing. The message names the field, the place where it
// stands and b as the first entry without it; c is not listed.
void TestMailingRun::missingPlaceholderStopsBeforeAnyDelivery()
{
    m_settings.subject = u"Для {{Должность}}"_s;
    m_recipients->setImported({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s },
        { { { u"Должность"_s, u"директор"_s } }, {}, {} });
    startRun();

    QVERIFY(m_delivery->requests.isEmpty());
    QCOMPARE(m_prompts->shown().size(), 1);
    QCOMPARE(m_prompts->shown().first().kind, FakePrompter::Shown::Error);
    const QString message = m_prompts->shown().first().text;
    QVERIFY2(message.contains(u"Должность"_s), qPrintable(message));
    QVERIFY2(message.contains(u"b@example.com"_s), qPrintable(message));
    QVERIFY2(message.startsWith(u"В теме письма есть поля"_s), qPrintable(message));
    QVERIFY(!message.contains(u"c@example.com"_s));
    // A refusal, not a run that sent nothing.
    QCOMPARE(m_window->report,
        (QStringList { message, u"> [%1] Рассылка не начата: ни одно письмо не отправлено"_s.arg(stamp()) }));
    QCOMPARE(m_window->finishes, 1);
    QVERIFY(!m_run->isActive());
    QVERIFY(!QFile::exists(resultsPath()));
}

using Columns = QMap<QString, QString>;

// Letters, lists and settings from outside that must not reach a recipient:
// each stops the run before its first letter, with a reason that names the
// culprit on one line.
void TestMailingRun::hostileLetterStopsBeforeAnyDelivery_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("unsubscribe");
    QTest::addColumn<QStringList>("attachments");
    QTest::addColumn<Columns>("secondFields");
    QTest::addColumn<QString>("mentioned");

    // The picture's address comes from the table. The test gives the first and third recipient a
    // valid one, so a refusal comes from the second recipient's value.
    const QString picture = u"<p>Привет</p><img src=\"{{Фото}}\">"_s;
    // For rows in which the letter itself is at fault: the second recipient's table is then in
    // order and cannot be the reason for the refusal.
    const Columns https { { u"Фото"_s, u"https://example.com/a.png"_s } };
    QTest::newRow("invalid unsubscribe address") << u"<p>Привет</p>"_s << u"javascript:alert(1)"_s
                                                 << QStringList() << Columns() << u"«javascript:alert(1)»"_s;
    // A value inside the URL is percent-encoded; a whole link from the
    // table is taken as it is, and checked.
    QTest::newRow("unsubscribe address broken by a value")
        << u"<p>Привет</p>"_s << u"{{Ссылка|https://example.com/off}}"_s << QStringList()
        << Columns { { u"Ссылка"_s, u"https://example.com/off?1>\r\nBcc: all@example.com"_s } }
        << u"(адресат b@example.com)"_s;
    QTest::newRow("missing attachment")
        << u"<p>Привет</p>"_s << QString() << QStringList { u"/nonexistent/договор.pdf"_s } << Columns()
        << u"«/nonexistent/договор.pdf»"_s;
    QTest::newRow("table value makes a picture a system file")
        << picture << QString() << QStringList() << Columns { { u"Фото"_s, u"/etc/shadow"_s } }
        << u"«/etc/shadow»"_s;
    QTest::newRow("table value makes a picture a file URL")
        << picture << QString() << QStringList() << Columns { { u"Фото"_s, u"file:///etc/passwd"_s } }
        << u"«file:///etc/passwd»"_s;
    QTest::newRow("table value makes a picture a relative file")
        << picture << QString() << QStringList() << Columns { { u"Фото"_s, u"../../.ssh/id_rsa"_s } }
        << u"«../../.ssh/id_rsa»"_s;
    QTest::newRow("table value gives a plain http picture")
        << picture << QString() << QStringList() << Columns { { u"Фото"_s, u"http://example.com/a.png"_s } }
        << u"«http://example.com/a.png»"_s;
    // The value holds a line break followed by text that looks like a report line. The message
    // must show it on one line, with the break turned into a space, so that it cannot pass for a
    // line the run wrote.
    QTest::newRow("table value with a line of its own")
        << picture << QString() << QStringList()
        << Columns { { u"Фото"_s, u"https://example.com/a.png\n> Отправка произведена успешно"_s } }
        << u"«https://example.com/a.png > Отправка произведена успешно»"_s;
    // From here on the letter itself is at fault: an address of a file, an absolute path, and a
    // path that leads out of the letter's folder.
    QTest::newRow("file URL in the letter") << u"<img src=\"file:///etc/passwd\">"_s << QString()
                                            << QStringList() << https << u"file:///etc/passwd"_s;
    QTest::newRow("absolute path in the letter")
        << u"<img src=\"/etc/passwd\">"_s << QString() << QStringList() << https << u"«/etc/passwd»"_s;
    QTest::newRow("path out of the letter's folder")
        << u"<img src=\"../secret.png\">"_s << QString() << QStringList() << https << u"«../secret.png»"_s;
    // No recipient has either field. The first is harmless because its section is dropped together
    // with the placeholder inside it, while the one outside has neither a value nor a default and
    // stops the run.
    QTest::newRow("placeholder without a value in its own section's neighbour")
        << u"{{#Город}}{{Город}}{{/Город}} {{Отдел}}"_s << QString() << QStringList() << https
        << u"{{Отдел}}"_s;
}

// The second of three recipients carries the row's fields. That the first one, whose fields are in
// order, gets nothing shows that all letters are examined before any is sent.
void TestMailingRun::hostileLetterStopsBeforeAnyDelivery()
{
    const auto https = [](const QString &name) {
        return Columns { { u"Фото"_s, u"https://example.com/%1.png"_s.arg(name) } };
    };
    QFETCH(QString, body);
    QFETCH(QString, unsubscribe);
    QFETCH(QStringList, attachments);
    QFETCH(Columns, secondFields);
    QFETCH(QString, mentioned);
    QVERIFY(QDir(m_dir->path()).mkdir(u"letter"_s));
    // Relative pictures are looked up from this folder, which gives the row with «../secret.png» a
    // folder to lead out of.
    m_letter->folder = m_dir->filePath(u"letter"_s);
    m_settings.sendAsHtml = true;
    m_letter->bodyHtml = body;
    m_letter->attachments = attachments;
    m_settings.unsubscribe = unsubscribe;
    m_recipients->setImported({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s },
        { https(u"a"_s), secondFields, https(u"c"_s) });
    startRun();

    QVERIFY(m_delivery->requests.isEmpty());
    QCOMPARE(m_prompts->shown().size(), 1);
    QCOMPARE(m_prompts->shown().first().kind, FakePrompter::Shown::Error);
    const QString message = m_prompts->shown().first().text;
    QVERIFY2(message.contains(mentioned), qPrintable(message));
    // The message becomes a line of the report too, so a line break taken over from a value would
    // split it.
    QVERIFY2(!message.contains(u'\n') && !message.contains(u'\r'), qPrintable(message));
    QCOMPARE(m_window->report,
        (QStringList { message, u"> [%1] Рассылка не начата: ни одно письмо не отправлено"_s.arg(stamp()) }));
    QVERIFY(!m_run->isActive());
}

// Counterparts of the refused letters, with the body the second recipient must get. An ampersand
// in the picture's address is escaped as HTML requires; an empty default leaves the address empty
// without a refusal; and a section without a value disappears, so that «Привет» is followed
// directly by «, коллега».
void TestMailingRun::checkedLetterGoesToEveryone_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<Columns>("secondFields");
    QTest::addColumn<QString>("secondBody");
    QTest::newRow("picture from the table at an https address")
        << u"<img src=\"{{Фото}}\">"_s << Columns { { u"Фото"_s, u"https://example.com/b.png?x=1&y=2"_s } }
        << u"<img src=\"https://example.com/b.png?x=1&amp;y=2\">"_s;
    QTest::newRow("no picture for an empty value")
        << u"<img src=\"{{Фото|}}\">"_s << Columns() << u"<img src=\"\">"_s;
    QTest::newRow("picture only in its own section")
        << u"{{#Фото}}<img src=\"{{Фото}}\">{{/Фото}}{{^Фото}}без фото{{/Фото}}"_s << Columns()
        << u"без фото"_s;
    QTest::newRow("field in its own section, another with a default")
        << u"Привет{{#Город}} из {{Город}}{{/Город}}, {{Отдел|коллега}}"_s << Columns()
        << u"Привет, коллега"_s;
}

// The first recipient has both fields and the second just what the row gives, so the second body
// shows how gaps are filled.
void TestMailingRun::checkedLetterGoesToEveryone()
{
    QFETCH(QString, body);
    QFETCH(Columns, secondFields);
    QFETCH(QString, secondBody);
    m_settings.sendAsHtml = true;
    m_letter->bodyHtml = body;
    m_recipients->setImported({ u"a@example.com"_s, u"b@example.com"_s },
        { { { u"Фото"_s, u"https://example.com/a.png"_s }, { u"Город"_s, u"Омск"_s } }, secondFields });
    startRun();
    // value(0) yields an empty entry when nothing was shown, where at(0) would go past the end of
    // the list.
    QVERIFY2(m_prompts->shown().isEmpty(), qPrintable(m_prompts->shown().value(0).text));
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(1).body, secondBody);
}

// Each skipped variant and the record that has its mailbox first.
using Repeats = QList<QPair<QString, int>>;

// The numbers are the places of the first entry with that mailbox, counted from 1. Domains are
// compared without case and with their encoded form taken as equal, and the local part without
// case, in Cyrillic too. A dot, a digit, another top-level domain or letters of another script
// make a different mailbox.
void TestMailingRun::repeatedAddressGetsOneLetter_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<Repeats>("repeats");
    QTest::newRow("domain case and script")
        << QStringList { u"a@example.com[Первый]"_s, u"b@почта.рф"_s, u"a@EXAMPLE.com[Второй]"_s,
               u"b@xn--80a1acny.xn--p1ai"_s }
        << QStringList { u"a@example.com"_s, u"b@почта.рф"_s }
        << Repeats { { u"a@EXAMPLE.com"_s, 1 }, { u"b@xn--80a1acny.xn--p1ai"_s, 2 } };
    QTest::newRow("local part case") << QStringList { u"Anna@xy.ru"_s, u"b@xy.ru"_s, u"anna@xy.ru"_s,
        u"ANNA@XY.RU[Анна]"_s } << QStringList { u"Anna@xy.ru"_s, u"b@xy.ru"_s }
                                     << Repeats { { u"anna@xy.ru"_s, 1 }, { u"ANNA@XY.RU"_s, 1 } };
    QTest::newRow("cyrillic local part and domain")
        << QStringList { u"Анна@почта.рф"_s, u"анна@ПОЧТА.РФ"_s, u"АННА@xn--80a1acny.xn--p1ai"_s }
        << QStringList { u"Анна@почта.рф"_s }
        << Repeats { { u"анна@ПОЧТА.РФ"_s, 1 }, { u"АННА@xn--80a1acny.xn--p1ai"_s, 1 } };
    QTest::newRow("different mailboxes") << QStringList { u"anna@xy.ru"_s, u"anna1@xy.ru"_s, u"anna@xy.com"_s,
        u"ann.a@xy.ru"_s, u"анна@xy.ru"_s }
                                         << QStringList { u"anna@xy.ru"_s, u"anna1@xy.ru"_s, u"anna@xy.com"_s,
                                                u"ann.a@xy.ru"_s, u"анна@xy.ru"_s }
                                         << Repeats();
}

// A mailbox that occurs again gets no second letter, even under another spelling. The first
// occurrence is the one sent, in the spelling it has in the list.
void TestMailingRun::repeatedAddressGetsOneLetter()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, sent);
    QFETCH(Repeats, repeats);
    setEntries(entries);
    startRun();
    QStringList delivered;
    for (const DeliveryRequest &request : std::as_const(m_delivery->requests))
        delivered << request.recipientAddress;
    QCOMPARE(delivered, sent);
    QCOMPARE(m_run->repeatedCount(), repeats.size());
    const QString report = m_window->report.join(u'\n');
    QFile file(resultsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const auto &[variant, first] : repeats) {
        const QString line = u"Адрес «%1» уже есть в списке (запись %2)"_s.arg(variant).arg(first);
        QVERIFY2(report.contains(line), qPrintable(report));
        // The results table names the variant skipped, and why.
        const bool named = std::any_of(rows.cbegin(), rows.cend(), [&](const QString &row) {
            // The row must show the address as it is written in that entry, the result for a
            // repeat, zero attempts, and the same sentence as the report.
            return row.contains(u";%1;"_s.arg(variant)) && row.contains(u";пропущен (повтор адреса);0;"_s)
                && row.contains(line);
        });
        QVERIFY2(named, qPrintable(rows.join(u'\n')));
    }
    // Repeats remain in the total: two letters for a list of four are 2/4, with the extra line
    // telling that two were skipped. The line is missing when there are none.
    QStringList end {
        u"> [%1] Успешно отправлено: %2/%3"_s.arg(stamp()).arg(sent.size()).arg(entries.size())
    };
    if (!repeats.isEmpty())
        end << u"> Повторы адресов пропущены: %1"_s.arg(repeats.size());
    end << resultsLine();
    QCOMPARE(reportEnd(end), end);
    // Skipped, not failed: the marks stay for the user to clean the list.
    QCOMPARE(checkMarks(), QList<bool>(entries.size(), true));
}

// The function set here is asked for each address before its letter. A text is the reason to pass
// the entry over, an empty string lets it through. It receives the address without the name and
// with its case unchanged, which is why this one compares without regard to case.
void TestMailingRun::suppressedAddressIsPassedOver()
{
    setEntries({ u"anna@example.com"_s, u"Ghost@Example.com[Призрак]"_s, u"ivan@example.com"_s });
    QStringList asked;
    m_run->setSuppressed([&asked](const QString &address) {
        asked << address;
        return address.compare(u"ghost@example.com"_s, Qt::CaseInsensitive) == 0
            ? u"постоянный возврат с 18.12.2026"_s
            : QString();
    });
    startRun();
    QStringList delivered;
    for (const DeliveryRequest &request : std::as_const(m_delivery->requests))
        delivered << request.recipientAddress;
    QCOMPARE(delivered, (QStringList { u"anna@example.com"_s, u"ivan@example.com"_s }));
    QCOMPARE(asked, (QStringList { u"anna@example.com"_s, u"Ghost@Example.com"_s, u"ivan@example.com"_s }));
    const QString line
        = u"Адрес «Ghost@Example.com» в списке «Не писать на эти адреса»: постоянный возврат с "
          u"18.12.2026. Письмо не отправлено."_s;
    QVERIFY2(m_window->report.join(u'\n').contains(line), qPrintable(m_window->report.join(u'\n')));
    // The results row of the entry says why it got no letter.
    QFile file(resultsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(file.readAll());
    QVERIFY2(rows.contains(line), qPrintable(rows));
}

// Start times are milliseconds on the fixture's run clock. The hourly limit looks back over one
// hour, so with two per hour the third letter starts when the first is an hour old. In the last
// row the pause alone would allow the fourth at 1800000, but the first letter leaves the hour at
// 3600000; the fifth then needs 3600000 + 600000, which is also when the second leaves it.
void TestMailingRun::pace_data()
{
    QTest::addColumn<int>("pauseSeconds");
    QTest::addColumn<int>("perHour");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QList<qint64>>("starts");
    const qint64 hour = 3600 * 1000;
    QTest::newRow("no pace") << 0 << 0 << 3 << QList<qint64> { 0, 0, 0 };
    QTest::newRow("pause") << 12 << 0 << 3 << QList<qint64> { 0, 12000, 24000 };
    QTest::newRow("two per hour") << 0 << 2 << 5 << QList<qint64> { 0, 0, hour, hour, 2 * hour };
    // The fourth waits for the hour of the first; the fifth for both.
    QTest::newRow("pause and limit") << 600 << 3 << 5
                                     << QList<qint64> { 0, 600000, 1200000, hour, hour + 600000 };
}

// The waits pass on the fixture's clock, so hours take no real time; the 30 seconds given to
// runToEnd() are the real limit.
void TestMailingRun::pace()
{
    QFETCH(int, pauseSeconds);
    QFETCH(int, perHour);
    QFETCH(int, entries);
    QFETCH(QList<qint64>, starts);
    m_settings.pauseSeconds = pauseSeconds;
    m_settings.perHour = perHour;
    QStringList texts;
    for (int i = 0; i < entries; ++i)
        texts << u"r%1@example.com"_s.arg(i);
    // An invalid address needs no turn and waits for none.
    texts.insert(1, u"wrong"_s);
    // The invalid address stands between the first and second letter. It adds one to the total but
    // takes up neither a pause nor a place in the hour, so the expected starts contain no trace of
    // it.
    setEntries(texts);
    QList<qint64> seen;
    m_delivery->duringDelivery = [&](int) { seen << m_runClock->now; };
    QVERIFY(runToEnd(30000));
    QCOMPARE(seen, starts);
    QCOMPARE(reportEnd(runEnd(entries, entries + 1)), runEnd(entries, entries + 1));
    const bool limitLine = m_window->report.contains(
        u"> [%1] Достигнут лимит писем в час (%2): следующее письмо через 60:00"_s.arg(stamp()).arg(perHour));
    // A full hour is announced only in the row with two per hour, where the limit is reached at
    // time 0. With the pause the third letter starts at 1200000, and less than an hour is left by
    // then.
    QCOMPARE(limitLine, perHour == 2);
    // The title says which wait holds the run.
    QCOMPARE(m_window->titleHistory.contains(u"Лимит писем в час"_s), perHour > 0);
}

void TestMailingRun::dailyLimitHoldsAcrossRuns_data()
{
    QTest::addColumn<QString>("secondServer");
    QTest::addColumn<bool>("waits");
    QTest::newRow("same account") << u"127.0.0.1"_s << true;
    QTest::newRow("another server") << u"127.0.0.2"_s << false;
}

// A second mailing on the same day counts against the limit the first one
// used: through the same account it waits for the day to free up, and goes
// on by itself when it has; through another server it does not wait.
void TestMailingRun::dailyLimitHoldsAcrossRuns()
{
    // Two clocks are at work: the wall clock, which this test moves by hand between the runs, and
    // the run clock, which advances as the run waits.
    QFETCH(QString, secondServer);
    QFETCH(bool, waits);
    QDateTime wallClock = m_moment;
    m_run->setClock([&wallClock] { return wallClock; });
    // The first run uses two of three places, so one letter of the second run can still go at once
    // through the same account.
    m_settings.perDay = 3;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QVERIFY(runToEnd());
    QCOMPARE(m_delivery->requests.size(), 2);

    // An hour later, another list.
    wallClock = wallClock.addSecs(3600);
    m_settings.smtpHost = secondServer;
    setEntries({ u"c@example.com"_s, u"d@example.com"_s, u"e@example.com"_s });
    QList<qint64> starts;
    m_delivery->duringDelivery = [&](int) { starts << m_runClock->now; };
    // The second run's starts are measured from here, so it does not matter where the first run
    // left the clock.
    const qint64 begin = m_runClock->now;
    QVERIFY(runToEnd(30000));
    QCOMPARE(m_delivery->requests.size(), 5);

    const qint64 hour = 3600 * 1000;
    // The first run's two letters leave the day 23 hours from now.
    QCOMPARE(starts,
        waits ? (QList<qint64> { begin, begin + 23 * hour, begin + 23 * hour })
              : (QList<qint64> { begin, begin, begin }));
    // The first run's letters went out at 14:07 and it is now 15:07, so the day frees up at 14:07
    // tomorrow, in 23 hours. Both places come free at the same moment, which is why the last two
    // letters start together.
    const QString line = u"> [%1] Дневной лимит исчерпан: следующее письмо в 14:07 (через 23 ч 00 мин)"_s.arg(
        MailingRun::timestamp(wallClock));
    QCOMPARE(m_window->report.contains(line), waits);
    QCOMPARE(m_window->titleHistory.contains(u"Дневной лимит исчерпан"_s), waits);
}

// A wait is taken in steps of one second, with the status renewed before each, so a pause of 3
// seconds shows 3, 2 and 1 and makes three waits of 1000 ms. Short steps also let a stop take
// effect quickly.
void TestMailingRun::paceCountsDownInTheStatus()
{
    m_settings.pauseSeconds = 3;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    startRun();
    QCOMPARE(m_window->statusHistory,
        (QStringList { u" Текущий адресат: a@example.com"_s, u" Пауза между письмами: осталось 3 с"_s,
            u" Пауза между письмами: осталось 2 с"_s, u" Пауза между письмами: осталось 1 с"_s,
            u" Текущий адресат: b@example.com"_s, u" Готово"_s }));
    QCOMPARE(m_runClock->waits, (QList<int> { 1000, 1000, 1000 }));

    // The hourly limit counts down in minutes and seconds.
    m_settings.pauseSeconds = 0;
    m_settings.perHour = 1;
    // The list of waits already holds the three from the first run, so the fifth is the second
    // step of this run. Stopping there ends a wait that would otherwise last an hour.
    m_runClock->onWait = [this] {
        if (m_runClock->waits.size() == 5)
            m_run->requestStop();
    };
    startRun();
    // The last status is the one for the end of the run, so the two before it are taken.
    QCOMPARE(m_window->statusHistory.mid(m_window->statusHistory.size() - 3, 2),
        (QStringList { u" Лимит писем в час: следующее письмо через 60:00"_s,
            u" Лимит писем в час: следующее письмо через 59:59"_s }));
}

// Stop comes during the third one-second step of a 30-second pause. The run must not wait out the
// rest, which the clock shows, and it announces its end once, with one letter sent of three.
void TestMailingRun::stopDuringAPause()
{
    m_settings.pauseSeconds = 30;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    m_runClock->onWait = [this] {
        if (m_runClock->waits.size() == 3)
            m_run->requestStop();
    };
    QSignalSpy finished(m_run.get(), &MailingRun::finished);
    m_run->start();
    QVERIFY(QTest::qWaitFor([this] { return !m_run->isActive(); }, 5000));
    QCOMPARE(m_delivery->requests.size(), 1);
    // The wait ended at once: the clock never reached the end of the pause.
    QVERIFY(m_runClock->now < 30000);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_window->status, u" Готово"_s);
    QCOMPARE(reportEnd(QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(1, 3)),
        QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(1, 3));
}

// A letter that failed temporarily is tried again after the others, so a's second attempt comes
// after b. The first retry waits for the set pause and the second four times as long: 30 s and
// then 120 s give starts at 30000 and 150000, and 5 s leads to 5000 and 25000. The column with
// replies has one item per attempt that fails, so two failures with three retries allowed still
// end in a sent letter.
void TestMailingRun::temporaryFailures_data()
{
    QTest::addColumn<QList<int>>("replies");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("retryPause");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<QStringList>("retryLines");
    QTest::addColumn<int>("sent");

    const QStringList once { u"a@example.com"_s, u"b@example.com"_s, u"a@example.com"_s };
    const QStringList thrice { u"a@example.com"_s, u"b@example.com"_s, u"a@example.com"_s,
        u"a@example.com"_s };
    // Replies of a's deliveries: a 4xx is temporary, a 5xx final, 0 a timeout.
    QTest::newRow("451 once") << QList<int> { 451 } << 2 << 30 << once << QList<qint64> { 0, 0, 30000 }
                              << QStringList { u"Временная ошибка, повтор 1 из 2 через 30 с"_s } << 2;
    QTest::newRow("451 every time") << QList<int> { 451, 451, 451 } << 2 << 30 << thrice
                                    << QList<qint64> { 0, 0, 30000, 150000 }
                                    << QStringList { u"Временная ошибка, повтор 1 из 2 через 30 с"_s,
                                           u"Временная ошибка, повтор 2 из 2 через 2 мин"_s }
                                    << 1;
    QTest::newRow("timeout, pause set")
        << QList<int> { 0, 0 } << 3 << 5 << thrice << QList<qint64> { 0, 0, 5000, 25000 }
        << QStringList { u"Временная ошибка, повтор 1 из 3 через 5 с"_s,
               u"Временная ошибка, повтор 2 из 3 через 20 с"_s }
        << 2;
    QTest::newRow("550 is final") << QList<int> { 550 } << 2 << 30
                                  << QStringList { u"a@example.com"_s, u"b@example.com"_s }
                                  << QList<qint64> { 0, 0 } << QStringList() << 1;
    QTest::newRow("no retries") << QList<int> { 451 } << 0 << 30
                                << QStringList { u"a@example.com"_s, u"b@example.com"_s }
                                << QList<qint64> { 0, 0 } << QStringList() << 1;
}

void TestMailingRun::temporaryFailures()
{
    QFETCH(QList<int>, replies);
    QFETCH(int, retries);
    QFETCH(int, retryPause);
    QFETCH(QStringList, order);
    QFETCH(QList<qint64>, starts);
    QFETCH(QStringList, retryLines);
    QFETCH(int, sent);

    m_settings.retries = retries;
    m_settings.retryPauseSeconds = retryPause;
    // Each reply is used up by one attempt; after them a's delivery succeeds like any other.
    for (const int reply : std::as_const(replies)) {
        DeliveryOutcome outcome { DeliveryOutcome::Failed,
            reply ? u"%1 try later"_s.arg(reply) : u"Сервер не ответил вовремя"_s };
        outcome.replyCode = reply;
        // Gives 451 and the timeout, which has code 0, the temporary flag, and leaves 550 without
        // it.
        outcome.temporary = reply < 500;
        m_delivery->firstScripts[u"a@example.com"_s].append({ outcome, false });
    }
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QList<qint64> seen;
    m_delivery->duringDelivery = [&](int) { seen << m_runClock->now; };
    startRun();

    QStringList addresses;
    for (const DeliveryRequest &request : std::as_const(m_delivery->requests))
        addresses << request.recipientAddress;
    QCOMPARE(addresses, order);
    QCOMPARE(seen, starts);
    QStringList lines;
    for (const QString &line : std::as_const(m_window->report)) {
        if (line.contains(u"Временная ошибка"_s))
            lines << line;
    }
    const QString prefix = u"> [%1] "_s.arg(stamp());
    // The fetched list is a copy, so the timestamp that is not known in the data function can be
    // added here.
    for (QString &line : retryLines)
        line.prepend(prefix);
    QCOMPARE(lines, retryLines);
    // While a retry waits its turn, the title says so.
    QCOMPARE(m_window->titleHistory.contains(u"Повтор отправки"_s), !retryLines.isEmpty());
    QCOMPARE(m_run->sentCount(), sent);
    // A letter that finally went out keeps its mark; one that failed loses it.
    QCOMPARE(checkMarks(), (QList<bool> { sent == 2, true }));
    QCOMPARE(reportEnd(runEnd(sent, 2)), runEnd(sent, 2));
}

// Covers the results a table can hold after a stop. Rows stand in the order in which the entries
// ended, not in list order: c fails for the time being and waits for its retry, so d comes before
// it.
void TestMailingRun::resultsFile()
{
    setEntries({ u"a@example.com"_s, u"wrong"_s, u"b@example.com[Борис]"_s, u"c@example.com"_s,
        u"d@example.com"_s });
    m_delivery->scripts.insert(
        u"b@example.com"_s, { { DeliveryOutcome::Failed, u"550 No such user"_s }, false });
    DeliveryOutcome later { DeliveryOutcome::Failed, u"451 try later"_s };
    later.temporary = true;
    m_delivery->scripts.insert(u"c@example.com"_s, { later, false });
    m_settings.retries = 1;
    // Stop while c waits for its retry: c and d end as cut off.
    m_delivery->duringDelivery = [this](int number) {
        // The invalid address has no delivery, so a, b, c and d are numbers 0 to 3, and the stop
        // comes during d. d's letter still goes through and is recorded as sent, while c loses its
        // retry and ends as interrupted after one attempt.
        if (number == 3)
            m_run->requestStop();
    };
    startRun();
    QCOMPARE(m_window->report.last(), resultsLine());
    QCOMPARE(m_run->lastResultsPath(), resultsPath());

    QFile file(resultsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark, which lets spreadsheet programs recognise the encoding; it is cut
    // off before the rows are compared.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QStringList lines = QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_s);
    // The last row ends with a line break too, so the split leaves an empty item at the end.
    QCOMPARE(lines.takeLast(), QString());
    const QString time = m_moment.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    // Seven columns separated by semicolons. The reason for the invalid address contains a
    // semicolon itself and is therefore quoted, whereas the server's reply is not. The name has a
    // column of its own, separate from the address.
    QCOMPARE(lines,
        (QStringList { u"Время;Адрес;Имя;Результат;Попыток;Причина;Персональное вложение"_s,
            time + u";a@example.com;;отправлено;1;;"_s,
            time
                + u";wrong;;пропущен (неправильный адрес);0;"
                  u"\"Адрес «wrong» неправильный: "_s
                + noAt + u". Письмо не отправлено; исправьте адрес в списке получателей.\";"_s,
            time + u";b@example.com;Борис;ошибка;1;550 No such user;"_s,
            time + u";d@example.com;;отправлено;1;;"_s, time + u";c@example.com;;прервано;1;;"_s }));
}

void TestMailingRun::unwritableResultsFileIsNoStop()
{
    // A file where the results folder would have to be.
    const QString blocker = m_dir->filePath(u"blocker"_s);
    // A path that leads through an ordinary file cannot be created on any platform, whatever
    // rights the test runs with.
    QFile block(blocker);
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    m_run->setResultsPath(blocker + u"/results.csv"_s);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QVERIFY(m_window->report.first().startsWith(u"Файл результатов не создан: "_s));
    // The summary is the last line here, since the line naming the results file is left out, and
    // the path of the last results is empty.
    QCOMPARE(m_window->report.last(), u"> [%1] Успешно отправлено: 2/2"_s.arg(stamp()));
    QVERIFY(m_run->lastResultsPath().isEmpty());
}

// markFailed() checks the entries the server refused and unchecks the rest, so the next Start
// repeats just those. The invalid address is not among them, and neither is the row that was not
// part of the run.
void TestMailingRun::markFailed()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"wrong"_s, u"c@example.com"_s, u"d@example.com"_s },
        { 4 });
    m_delivery->scripts.insert(u"b@example.com"_s, { { DeliveryOutcome::Failed, u"550 no"_s }, false });
    m_delivery->scripts.insert(u"c@example.com"_s, { { DeliveryOutcome::Failed, u"552 too big"_s }, false });
    QVERIFY(!m_run->hasFailures());
    startRun();
    QVERIFY(m_run->hasFailures());
    m_run->markFailed();
    QCOMPARE(checkMarks(), (QList<bool> { false, true, false, true, false }));

    // The next run goes to them alone; when they go through, nothing failed.
    m_delivery->scripts.clear();
    m_delivery->requests.clear();
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    // A later run without failures replaces the earlier result, so nothing is left to mark.
    QVERIFY(!m_run->hasFailures());

    // Matched by row and text: an entry that moved is not the one that failed.
    m_delivery->scripts.insert(u"c@example.com"_s, { { DeliveryOutcome::Failed, u"552 too big"_s }, false });
    startRun();
    // Moves c from row 3 to row 2, so the failed row now holds another entry or none. Marking by
    // row alone would choose the wrong recipient; here nothing is marked and the old marks go as
    // well.
    m_recipients->remove(0);
    m_run->markFailed();
    QCOMPARE(checkMarks(), (QList<bool> { false, false, false, false }));
}

void TestMailingRun::untrustedCertificate_data()
{
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("changed");
    QTest::newRow("trusted") << true << false;
    QTest::newRow("changed, trusted") << true << true;
    QTest::newRow("cancelled") << false << false;
}

// A certificate that is not trusted interrupts the walk with a question. Accepting it stores the
// certificate and repeats the letter that met it; declining ends the run without a letter.
void TestMailingRun::untrustedCertificate()
{
    QFETCH(bool, trust);
    QFETCH(bool, changed);
    CertificateTrustStore store(CertificateTrustStore::pathBeside(m_dir->filePath(u"tarnwick.ini"_s)));
    m_run->setTrustStore(&store);

    DeliveryOutcome untrusted { DeliveryOutcome::UntrustedCertificate,
        u"Сертификат сервера не заслуживает доверия"_s };
    // A reference into the outcome, so all the details must be filled in before the outcome is
    // copied into the script.
    CertificateDetails &details = untrusted.certificate;
    details.host = u"127.0.0.1"_s;
    details.port = 25;
    details.subject = u"CN=mail.example.org,O=Example"_s;
    details.issuer = u"CN=Example CA"_s;
    details.validFrom = QDateTime(QDate(2024, 1, 2), QTime(10, 0), Qt::UTC);
    details.validUntil = QDateTime(QDate(2026, 11, 30), QTime(23, 0), Qt::UTC);
    details.reason = u"самоподписанный сертификат"_s;
    details.pin.sha256 = QByteArray(32, '\xab');
    details.changed = changed;
    // Applies to a's first attempt only; the repeated one and b's go through.
    m_delivery->firstScripts[u"a@example.com"_s].append({ untrusted, false });
    m_prompts->queueTrust(trust);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    startRun();

    QCOMPARE(m_prompts->shown().first().kind, FakePrompter::Shown::Trust);
    const QString text = m_prompts->shown().first().text;
    // The question has to give the user what is needed to compare the certificate by hand: server,
    // port, holder, issuer, both dates, the reason and the fingerprint.
    for (const QString &part : { u"127.0.0.1"_s, u"25"_s, details.subject, details.issuer, u"02.01.2024"_s,
             u"30.11.2026"_s, details.reason, details.fingerprintSha256() })
        QVERIFY2(text.contains(part), qPrintable(part));
    QCOMPARE(text.startsWith(u"ВНИМАНИЕ"_s), changed);
    // Declining must leave no file behind; accepting may create one.
    QVERIFY(!QFile::exists(store.path()) || trust);

    if (trust) {
        // Three requests for two letters: a without a trusted certificate, a again with it, then b
        // with it from the outset and without another question.
        QCOMPARE(m_delivery->requests.size(), 3);
        QVERIFY(m_delivery->requests.at(0).trustedCertificate.isEmpty());
        QCOMPARE(m_delivery->requests.at(1).recipientAddress, u"a@example.com"_s);
        QCOMPARE(m_delivery->requests.at(1).trustedCertificate, details.pin);
        QCOMPARE(m_delivery->requests.at(2).trustedCertificate, details.pin);
        QCOMPARE(m_run->sentCount(), 2);
        QCOMPARE(m_prompts->messages(), QStringList());
        // A second store reads the file anew, which proves that the decision was written to disk
        // and not merely kept in memory.
        CertificateTrustStore saved(store.path());
        QVERIFY(saved.load());
        QCOMPARE(saved.pinFor(u"127.0.0.1"_s, 25), details.pin);
        // The connection that asked about the certificate counts too.
        QFile results(resultsPath());
        QVERIFY(results.open(QIODevice::ReadOnly));
        const QByteArray rows = results.readAll();
        QVERIFY2(rows.contains(";a@example.com;;отправлено;2;"), rows.constData());
        QVERIFY2(rows.contains(";b@example.com;;отправлено;1;"), rows.constData());
    } else {
        // One plain line ends the run; no box explains the certificate again.
        QCOMPARE(m_delivery->requests.size(), 1);
        const QString message = u"Сертификат не принят — письма не отправлены."_s;
        QCOMPARE(m_prompts->messages(), QStringList());
        QCOMPARE(reportEnd(QStringList { message } + runEnd(0, 2)), QStringList { message } + runEnd(0, 2));
        QFile results(resultsPath());
        QVERIFY(results.open(QIODevice::ReadOnly));
        const QByteArray rows = results.readAll();
        QVERIFY2(rows.contains(";a@example.com;;ошибка;1;"), rows.constData());
    }
}

// Trust belongs to a server and port together. The store holds two certificates for the same host,
// and the request must carry the one for port 587 that the settings name, not the one for port 25.
void TestMailingRun::requestCarriesSecurity()
{
    m_settings.security = ConnectionSecurity::StartTls;
    m_settings.extraCaFile = u"/etc/ssl/company-ca.pem"_s;
    m_settings.smtpPort = 587;
    CertificateTrustStore store(m_dir->filePath(u"trusted.json"_s));
    CertificateDetails other;
    other.host = u"127.0.0.1"_s;
    other.port = 25;
    other.pin.sha256 = QByteArray(32, '\x01');
    CertificateDetails ours = other;
    ours.port = 587;
    ours.pin.sha256 = QByteArray(32, '\x02');
    store.trust(other);
    store.trust(ours);
    m_run->setTrustStore(&store);
    setEntries({ u"a@example.com"_s });
    startRun();
    QCOMPARE(m_delivery->requests.size(), 1);
    const DeliveryRequest &request = m_delivery->requests.first();
    QCOMPARE(request.security, ConnectionSecurity::StartTls);
    QCOMPARE(request.extraCaFile, u"/etc/ssl/company-ca.pem"_s);
    QCOMPARE(request.trustedCertificate, ours.pin);
}

// Replacing a password of a single character everywhere would ruin the reply: «535 5.7.8» would
// become «***3*** ***.7.8». So short a password is therefore left unmasked, and the server's
// reason stays readable.
void TestMailingRun::shortPasswordKeepsRepliesReadable()
{
    m_settings.useAuthentication = true;
    m_settings.login = u"user"_s;
    m_settings.password = u"5"_s;
    m_settings.passwordAgain = u"5"_s;
    setEntries({ u"a@example.com"_s });
    m_delivery->scripts.insert(
        u"a@example.com"_s, { { DeliveryOutcome::Failed, u"535 5.7.8 Authentication failed"_s }, false });
    startRun();
    QVERIFY(m_window->report.contains(u"535 5.7.8 Authentication failed"_s));
}

// The three reply codes count as a refused login by themselves, without the flag; where the server
// gave no code, the flag alone must be enough. The rows about a letter that is too big follow the
// same path but have a message of their own.
void TestMailingRun::refusedLoginStopsTheRun_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("tooBig");
    QTest::newRow("535") << 535 << false << 1 << false;
    QTest::newRow("534") << 534 << false << 1 << false;
    QTest::newRow("530") << 530 << false << 1 << false;
    QTest::newRow("no way to sign in") << 0 << true << 1 << false;
    // Every connection under way signs in once at most; none starts after.
    QTest::newRow("535, three connections") << 535 << false << 3 << false;
    // The server's SIZE: every letter of the run would be too big.
    QTest::newRow("letter too big") << 0 << false << 1 << true;
    QTest::newRow("letter too big, three connections") << 0 << false << 3 << true;
}

// A refused login, or a letter too big for the server, ends the run at once with one box: the same login
// would be refused for every letter, and a server counting refusals locks the mailbox. No letter went out, so
// every entry stays to be sent.
void TestMailingRun::refusedLoginStopsTheRun()
{
    // Retries are allowed in the settings and every address is scripted to be refused, so any
    // further attempt would be counted below.
    QFETCH(int, reply);
    QFETCH(bool, flagged);
    QFETCH(int, connections);
    QFETCH(bool, tooBig);
    m_settings.useAuthentication = true;
    m_settings.login = u"user"_s;
    m_settings.password = u"Tajna42"_s;
    m_settings.passwordAgain = u"Tajna42"_s;
    m_settings.retries = 2;
    const QStringList entries = parallelEntries(20);
    DeliveryOutcome refused(DeliveryOutcome::Failed,
        u"Сервер не принял логин или пароль: %1 5.7.8 Authentication failed (вход не выполнен)"_s.arg(reply));
    refused.replyCode = reply;
    refused.loginRefused = flagged;
    if (tooBig) {
        refused.reason = u"Письмо (12,0 МБ) больше, чем принимает сервер (10,0 МБ)"_s;
        refused.tooBig = true;
    }
    for (const QString &address : entries)
        m_delivery->scripts.insert(address, { refused, false });
    // With one connection the fixture's delivery stays unwatched and m_fakes remains empty.
    if (connections > 1)
        useConnections(connections);
    startRun();

    // Counts the fixture's delivery first and then the others. It is itself in m_fakes when there
    // are several connections, so it is left out of the loop and not counted twice.
    qsizetype tries = m_delivery->requests.size();
    for (const FakeDelivery *fake : std::as_const(m_fakes))
        tries += fake == m_delivery.get() ? 0 : fake->requests.size();
    // One attempt per connection: those already under way could not know of the refusal, and
    // nothing starts after it.
    QCOMPARE(tries, qsizetype(connections));
    QCOMPARE(m_prompts->messages(),
        QStringList { tooBig ? u"Письмо больше, чем принимает сервер, — рассылка остановлена; уменьшите или "
                               u"уберите вложения и продолжите"_s
                             : u"Сервер не принял логин или пароль — рассылка остановлена; исправьте пароль "
                               u"и продолжите"_s });
    QVERIFY(!m_run->isActive());
    QCOMPARE(m_run->lastSummary().loginRefused, !tooBig);
    QCOMPARE(checkMarks(), QList<bool>(20, true));
    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(results.readAll());
    // The entries that met the refusal are recorded as interrupted too, like those never reached,
    // so all 20 rows say the same.
    QCOMPARE(rows.count(u"прервано"_s), 20);
    QVERIFY2(m_window->report.join(u'\n').contains(refused.reason), qPrintable(m_window->report.join(u'\n')));
}

// The answer is 0 for No and 1 for Yes. Going on makes nine requests: six first attempts and one
// retry for each of the three lost letters. In the last row r2 goes through between two pairs of
// losses, so three in a row never occur; four retries bring that row to ten.
void TestMailingRun::unansweredDeliveriesAskWhetherToGoOn_data()
{
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<bool>>("marks");
    const QStringList firstThree { u"r0@example.com"_s, u"r1@example.com"_s, u"r2@example.com"_s };
    // -1: no question is expected.
    QTest::newRow("three dropped connections, stop") << false << firstThree << 0 << 3 << QList<bool>(6, true);
    QTest::newRow("three dropped connections, go on")
        << false << firstThree << 1 << 9 << QList<bool>(6, true);
    // The server may have the letters: they are not sent again.
    QTest::newRow("three letters without an answer, stop")
        << true << firstThree << 0 << 3 << QList<bool> { false, false, false, true, true, true };
    QTest::newRow("an answer in between starts the count again")
        << false
        << QStringList { u"r0@example.com"_s, u"r1@example.com"_s, u"r3@example.com"_s, u"r4@example.com"_s }
        << -1 << 10 << QList<bool>(6, true);
}

// Deliveries the server does not answer at all, one after the other: the
// walk pauses at the third and asks, instead of trying every address
// against a server that is gone. No stops the run; what did not go out
// stays to be sent.
void TestMailingRun::unansweredDeliveriesAskWhetherToGoOn()
{
    // Two kinds of silence count alike towards the question: a lost connection, which may be tried
    // again, and a letter handed over completely without an answer, which may not.
    QFETCH(bool, unknown);
    QFETCH(QStringList, failing);
    QFETCH(int, answer);
    QFETCH(int, requests);
    QFETCH(QList<bool>, marks);
    m_settings.retries = 1;
    parallelEntries(6);
    DeliveryOutcome silent(DeliveryOutcome::Failed, u"Сервер не ответил за 6000 мс; соединение закрыто."_s);
    silent.temporary = true;
    silent.connectionLost = true;
    // Replaces the whole outcome, so the flags for a temporary failure set above do not apply to
    // it.
    if (unknown)
        silent = DeliveryOutcome(DeliveryOutcome::Unknown, u"Письмо передано целиком, но ответа нет."_s);
    for (const QString &address : std::as_const(failing))
        m_delivery->firstScripts[address] = { { silent, false } };
    // An answer is prepared only where a question is expected.
    if (answer >= 0)
        m_prompts->queueYesNo(answer == 1);
    startRun();

    QStringList questions;
    for (const FakePrompter::Shown &shown : m_prompts->shown()) {
        if (shown.kind == FakePrompter::Shown::YesNo)
            questions << shown.text;
    }
    QCOMPARE(questions.size(), answer >= 0 ? 1 : 0);
    if (answer >= 0) {
        // The question names the server and quotes the reason of the failed attempts, so that the
        // user can decide without opening the report.
        QVERIFY2(questions.first().startsWith(
                     u"Три попытки подряд не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): "_s
                     + silent.reason),
            qPrintable(questions.first()));
        QVERIFY(questions.first().contains(u"Продолжить рассылку?"_s));
    }
    QCOMPARE(m_delivery->requests.size(), qsizetype(requests));
    QCOMPARE(checkMarks(), marks);
    QVERIFY(!m_run->isActive());
    QCOMPARE(m_run->lastSummary().stopped, answer == 0);
    // Stopping at the third silent delivery leaves nothing sent. Going on sends all six, since
    // each lost letter succeeds on its retry.
    QCOMPARE(m_run->sentCount(), answer == 0 ? 0 : 6 - (unknown ? int(failing.size()) : 0));
    // No error box: the user has just answered.
    QVERIFY(m_prompts->messages().isEmpty());
}

// With several connections the lines of different letters arrive mixed. The run must hold each
// entry's lines back until its delivery ends and then write them as one block, so the expected
// report is built from the recorded order of ends.
void TestMailingRun::parallelEntriesReportAsBlocksInEndOrder()
{
    const QStringList entries = parallelEntries(7);
    // Slow and quick letters, so that they end in another order than they
    // began; r3 is refused.
    m_delivery->laterTurns
        = { { u"r0@example.com"_s, 8 }, { u"r2@example.com"_s, 4 }, { u"r4@example.com"_s, 2 } };
    m_delivery->scripts.insert(u"r3@example.com"_s, { { DeliveryOutcome::Failed, u"550 no"_s }, false });
    useConnections(3);
    startRun();

    QCOMPARE(m_fakes.size(), 3);
    QCOMPARE(m_run->connectionCount(), 3);
    QCOMPARE(m_mostInFlight, 3);
    QCOMPARE(m_ends.size(), 7);
    // Guards the premise: if the letters ended in list order, the comparison of the report would
    // not show anything about ordering. The sorted comparison that follows makes sure each entry
    // ended exactly once.
    QVERIFY(m_ends != entries);
    QStringList sorted = m_ends;
    sorted.sort();
    QCOMPARE(sorted, entries);

    // Each entry's lines stand together, the blocks in the order the
    // deliveries ended.
    const QString s = stamp();
    const QStringList smtp = smtpLines();
    QStringList expected;
    for (const QString &address : std::as_const(m_ends)) {
        expected << u"> [%1] Отправка на: %2"_s.arg(s, address) << smtp;
        if (address == u"r3@example.com"_s)
            expected << u"550 no"_s << u"> [%1] Отправка провалена"_s.arg(s);
        else
            expected << u"> [%1] Отправка произведена успешно"_s.arg(s);
        expected << u">"_s;
    }
    expected << runEnd(6, 7);
    QCOMPARE(m_window->report, expected);
    QCOMPARE(m_run->sentCount(), 6);
    QCOMPARE(checkMarks(), (QList<bool> { true, true, true, false, true, true, true }));
    QCOMPARE(m_window->titleHistory.last(), u"Отсылка 7/7"_s);
    QCOMPARE(m_window->status, u" Готово"_s);

    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QByteArray rows = results.readAll();
    QCOMPARE(rows.count(";отправлено;1;"), 6);
    QVERIFY(rows.contains(";r3@example.com;;ошибка;1;550 no"));
}

// With several connections a stop cuts off what is under way, in contrast to the single connection
// in stop(). All scripted deliveries hang, so the run could not end if one of the three were left
// uncancelled.
void TestMailingRun::stopCancelsEveryDeliveryUnderWay()
{
    parallelEntries(7);
    for (int i = 0; i < 7; ++i)
        m_delivery->scripts.insert(u"r%1@example.com"_s.arg(i), { {}, true });
    m_delivery->duringDelivery = [this](int number) {
        if (number == 0)
            m_run->requestStop();
    };
    useConnections(3);
    startRun();

    QCOMPARE(m_fakes.size(), 3);
    for (const FakeDelivery *fake : std::as_const(m_fakes)) {
        // One request each: no connection took up another letter after its own had been cut.
        QCOMPARE(fake->requests.size(), 1);
        QCOMPARE(fake->cancels, 1);
    }
    QCOMPARE(m_ends.size(), 3);
    const QString s = stamp();
    for (const QString &address : std::as_const(m_ends)) {
        const qsizetype at = m_window->report.indexOf(u"> [%1] Отправка на: %2"_s.arg(s, address));
        QVERIFY(at >= 0);
        // A cut letter still gets its full block in the report, with the user's stop as the
        // reason, and not the text for a closing program.
        QCOMPARE(m_window->report.mid(at + 1, 5),
            (QStringList { u"Соединение с 127.0.0.1…"_s, u"Соединение установлено."_s,
                u"Отправка прервана пользователем."_s, u"> [%1] Отправка провалена"_s.arg(s), u">"_s }));
    }
    QCOMPARE(reportEnd(QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(0, 7)),
        QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(0, 7));
    // Cut off, not refused: every entry keeps its mark for the next run.
    QCOMPARE(checkMarks(), QList<bool>(7, true));
    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    // Three letters cut off and four never started make seven rows with the same result, since
    // none of them reached the server's decision.
    QCOMPARE(results.readAll().count(";прервано;"), 7);
}

// The failure on one connection must not cut the letters on the other two. The slower turns for r0
// and r2 keep them under way when r1 fails.
void TestMailingRun::connectionFailureWaitsForDeliveriesInFlight()
{
    parallelEntries(7);
    m_delivery->scripts.insert(
        u"r1@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"Connection refused"_s }, false });
    m_delivery->laterTurns = { { u"r0@example.com"_s, 3 }, { u"r2@example.com"_s, 3 } };
    useConnections(3);
    startRun();

    const QString message = u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): Connection refused"_s;
    // No new letter after the failure; the two under way went out.
    QCOMPARE(m_ends, (QStringList { u"r1@example.com"_s, u"r0@example.com"_s, u"r2@example.com"_s }));
    QCOMPARE(m_run->sentCount(), 2);
    QCOMPARE(m_prompts->messages(), QStringList { message });
    const QString s = stamp();
    QCOMPARE(m_window->report.mid(0, 4),
        (QStringList { u"> [%1] Отправка на: r1@example.com"_s.arg(s), u"Соединение с 127.0.0.1…"_s,
            u"Соединение установлено."_s, u"Завершение сеанса…"_s }));
    QCOMPARE(m_window->report.at(5), message);
    // The summary comes after the last of the two letters still under way, not straight after the
    // failure, and counts both of them: two of seven.
    QCOMPARE(
        reportEnd((QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s } + runEnd(2, 7))),
        (QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s } + runEnd(2, 7)));
    QVERIFY(!m_run->isActive());
}

// The same start times as in pace() are expected, although three connections are free: the pause
// and the hourly limit belong to the run as a whole and are not multiplied by the connections.
void TestMailingRun::paceAcrossConnections_data()
{
    QTest::addColumn<int>("pauseSeconds");
    QTest::addColumn<int>("perHour");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QList<qint64>>("starts");
    const qint64 hour = 3600 * 1000;
    QTest::newRow("no pace: all connections at once") << 0 << 0 << 4 << QList<qint64> { 0, 0, 0, 0 };
    // The pause spaces the starts, whatever connection is free.
    QTest::newRow("pause between starts") << 12 << 0 << 3 << QList<qint64> { 0, 12000, 24000 };
    QTest::newRow("hourly limit over all connections")
        << 0 << 2 << 5 << QList<qint64> { 0, 0, hour, hour, 2 * hour };
}

void TestMailingRun::paceAcrossConnections()
{
    QFETCH(int, pauseSeconds);
    QFETCH(int, perHour);
    QFETCH(int, entries);
    QFETCH(QList<qint64>, starts);
    m_settings.pauseSeconds = pauseSeconds;
    m_settings.perHour = perHour;
    parallelEntries(entries);
    QList<qint64> seen;
    // onStart is used instead of duringDelivery because the factory copies it to the additional
    // fakes, so the starts on all connections are seen. It has to be set before the run makes
    // those fakes.
    m_delivery->onStart = [&](const DeliveryRequest &) { seen << m_runClock->now; };
    useConnections(3);
    QVERIFY(runToEnd(30000));
    QCOMPARE(seen, starts);
    QCOMPARE(reportEnd(runEnd(entries, entries)), runEnd(entries, entries));
}

// Three connections meet the untrusted certificate at the same time. The first question settles it
// for all of them, so one prepared answer is enough; a second question would show in the count of
// boxes.
void TestMailingRun::oneCertificateQuestionForParallelRefusals()
{
    parallelEntries(7);
    DeliveryOutcome untrusted { DeliveryOutcome::UntrustedCertificate,
        u"Сертификат не заслуживает доверия"_s };
    untrusted.certificate.host = u"127.0.0.1"_s;
    untrusted.certificate.port = 25;
    untrusted.certificate.pin.sha256 = QByteArray(32, '\x5a');
    for (int i = 0; i < 3; ++i)
        m_delivery->firstScripts[u"r%1@example.com"_s.arg(i)].append({ untrusted, false });
    m_prompts->queueTrust(true);
    useConnections(3);
    startRun();

    // The three first connections met the same certificate: one question,
    // and all three letters go again.
    QCOMPARE(m_prompts->shown().size(), 1);
    QCOMPARE(m_prompts->shown().first().kind, FakePrompter::Shown::Trust);
    QCOMPARE(m_run->sentCount(), 7);
    int requests = 0;
    for (const FakeDelivery *fake : std::as_const(m_fakes))
        requests += int(fake->requests.size());
    // Three refused attempts plus seven letters that go through.
    QCOMPARE(requests, 10);
    QCOMPARE(reportEnd(runEnd(7, 7)), runEnd(7, 7));
}

// A server may accept a letter once the final «.» has been sent, so the journal must know of it
// beforehand. If the program ended in between, a missing record would make the next run send the
// letter a second time.
void TestMailingRun::journalRecordsEachLetterBeforeItsDot()
{
    setEntries({ u"a@example.com"_s, u"wrong"_s, u"b@example.com"_s });
    // What the disk holds as each letter's "." goes out: the records reach
    // it from a thread of their own, and the "." waits for them.
    QList<QStringList> onDisk;
    // Checks that fail in this hook leave the hook alone; the snapshot is then not appended, and
    // the count of snapshots below fails.
    m_delivery->onDotOut = [&] {
        const QStringList journals = QDir(journalFolder()).entryList({ u"*.journal"_s }, QDir::Files);
        QCOMPARE(journals.size(), 1);
        QFile file(QDir(journalFolder()).filePath(journals.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        onDisk << QString::fromUtf8(file.readAll()).split(u'\n');
    };
    startRun();
    // Two snapshots for three entries, since the invalid address has no letter and so no «.».
    QCOMPARE(onDisk.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QStringList &lines = onDisk.at(i);
        // The last two lines are the records of this letter, and at least one line stands before
        // them. The last item is a record itself and not empty, so the file does not end with a
        // line break at that moment.
        QVERIFY(lines.size() >= 3);
        QJsonObject begin;
        QJsonObject dot;
        QVERIFY(RunJournal::readRecordLine(lines.at(lines.size() - 2).toUtf8(), &begin));
        QVERIFY(RunJournal::readRecordLine(lines.last().toUtf8(), &dot));
        // The numbers are rows of the list, counted from 0 with the invalid entry included, so the
        // two letters have 0 and 2.
        QCOMPARE(begin,
            (QJsonObject {
                { u"begin"_s, i * 2 }, { u"entry"_s, i == 0 ? u"a@example.com"_s : u"b@example.com"_s } }));
        QCOMPARE(dot, (QJsonObject { { u"dot"_s, i * 2 } }));
    }
    InterruptedRun journal;
    QVERIFY(InterruptedRun::read(m_run->journalPath(), &journal));
    // A journal of a finished mailing is kept but no longer offered for going on. Its total
    // includes the invalid address, its count of sent letters does not.
    QVERIFY(journal.isFinished());
    QCOMPARE(journal.total(), 3);
    QCOMPARE(journal.sentCount(), 2);
    QCOMPARE(journal.resultsPath(), resultsPath());
    QVERIFY(!InterruptedRun::findLatest(journalFolder()));
}

void TestMailingRun::stoppedRunLeavesTheRestToSend_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("three connections") << 3;
}

// Stop with letters under way: one whose "." went out is of unknown fate
// (not «прервано», unchecked, never sent again), one cut before it and those
// never reached stay to be sent; the journal is left open, and a run that
// goes on with it sends each of those once.
void TestMailingRun::stoppedRunLeavesTheRestToSend()
{
    // Both rows lead to the same split: r0 sent, r1 unknown, r2 to r6 left. With three connections
    // r2 is cut off before its «.», with one it is never reached, and the journal must treat the
    // two alike.
    QFETCH(int, connections);
    parallelEntries(7);
    // r0 goes out; r1 hangs after its "."; r2 (with several connections)
    // hangs before it.
    m_delivery->scripts.insert(u"r1@example.com"_s, { {}, true, true });
    m_delivery->scripts.insert(u"r2@example.com"_s, { {}, true });
    useConnections(connections);
    QStringList sent;
    // Stop once r1's letter is out but unanswered and r0's is through; one
    // connection is let finish by Stop, so a close cuts it.
    bool r1Out = false;
    // Called after each finished entry and each letter that went out, since either of the two
    // conditions may be met last. Resetting r1Out makes it act once, although the stop itself
    // finishes further entries and calls it again.
    auto stopWhenReady = [&] {
        if (!r1Out || !sent.contains(u"r0@example.com"_s))
            return;
        r1Out = false;
        if (connections > 1)
            m_run->requestStop();
        else
            m_run->closeQuery(false);
    };
    // Also serves the second part of the test: the connection stays in place, so sent goes on
    // collecting when the run is continued.
    connect(m_run.get(), &MailingRun::entryFinished, this, [&](const RunEntry &entry, EntryResult result) {
        if (result == EntryResult::Sent)
            sent << entry.address;
        stopWhenReady();
    });
    connect(m_run.get(), &MailingRun::entryLetterEnding, this, [&](const RunEntry &entry) {
        r1Out = r1Out || entry.address == u"r1@example.com"_s;
        stopWhenReady();
    });
    QSignalSpy left(m_run.get(), &MailingRun::leftToContinue);
    QVERIFY(runToEnd());

    QCOMPARE(sent, QStringList { u"r0@example.com"_s });
    QCOMPARE(m_run->lastSummary().unknown, 1);
    QCOMPARE(left.size(), 1);
    // Five of seven: the one sent and the one of unknown fate are not among those left.
    QCOMPARE(left.first().first().toInt(), 5);
    const std::optional<InterruptedRun> interrupted = InterruptedRun::findLatest(journalFolder());
    QVERIFY(interrupted);
    QCOMPARE(interrupted->path(), m_run->journalPath());
    QCOMPARE(interrupted->unknown(), (QList<QPair<int, QString>> { { 1, u"r1@example.com"_s } }));
    QCOMPARE(interrupted->rowsToSend(), (QList<int> { 2, 3, 4, 5, 6 }));
    // Cut off or never reached: still checked; of unknown fate: not.
    QCOMPARE(checkMarks(), (QList<bool> { true, false, true, true, true, true, true }));
    QFile table(resultsPath());
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QByteArray rows = table.readAll();
    table.close();
    // The table agrees with the journal: five rows for the letters still to be sent, and r1 under
    // a result of its own.
    QCOMPARE(rows.count(";прервано;"), 5);
    QCOMPARE(rows.count(";неизвестно (сервер мог принять письмо);"), 1);

    // The next run goes on: each of the rest gets its letter once, r1 none.
    for (FakeDelivery *fake : std::as_const(m_fakes))
        fake->scripts.clear();
    // Going on works through the checked rows, so the marks are first set to exactly those the
    // journal names.
    interrupted->checkRowsToSend(*m_recipients, false);
    m_run->continueInterrupted(*interrupted, false);
    QVERIFY(runToEnd());
    // r0 stands once in the list although the mailing was run twice, and r1 is missing from it.
    QCOMPARE(sent,
        (QStringList { u"r0@example.com"_s, u"r2@example.com"_s, u"r3@example.com"_s, u"r4@example.com"_s,
            u"r5@example.com"_s, u"r6@example.com"_s }));
    InterruptedRun after;
    QVERIFY(InterruptedRun::read(interrupted->path(), &after));
    QVERIFY(after.isFinished());
    // Six sent letters over both runs, yet the mailing counts as finished: the letter of unknown
    // fate does not keep it open.
    QCOMPARE(after.sentCount(), 6);
    QVERIFY(!InterruptedRun::findLatest(journalFolder()));
}

// In the window a Stop leaves the rest checked and the next Start goes on
// with the same mailing; changed marks make a mailing of their own.
void TestMailingRun::startAfterStopGoesOnWithTheMailing()
{
    // The stop comes during b, which is still sent. With continuing switched on, a and b then lose
    // their marks, so the marks themselves show what the next Start will do.
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    m_run->setContinueAfterStop(true);
    m_delivery->duringDelivery = [this](int number) {
        if (number == 1)
            m_run->requestStop();
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(checkMarks(), (QList<bool> { false, false, true, true }));
    QVERIFY(m_window->report.last().startsWith(
        u"> Рассылка не закончена: осталось отправить 2. «Пуск» продолжит её"_s));
    const QString journal = m_run->journalPath();

    m_delivery->duringDelivery = nullptr;
    m_delivery->requests.clear();
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).recipientAddress, u"c@example.com"_s);
    QCOMPARE(m_delivery->requests.at(1).recipientAddress, u"d@example.com"_s);
    // The same journal goes on, and because nothing is left afterwards it is no longer offered.
    QCOMPARE(m_run->journalPath(), journal);
    QVERIFY(!InterruptedRun::findLatest(journalFolder()));

    // Stopped again, then every entry checked by hand: a new mailing.
    m_delivery->requests.clear();
    m_delivery->duringDelivery = [this](int number) {
        if (number == 0)
            m_run->requestStop();
    };
    startRun();
    const QString second = m_run->journalPath();
    // The earlier mailing is finished, so this Start opens a journal of its own.
    QVERIFY(second != journal);
    // The marks no longer match what the stopped mailing has left, so the next Start does not
    // continue it: all four entries get a letter and a third journal is begun.
    m_recipients->setAllChecked(true);
    m_delivery->duringDelivery = nullptr;
    m_delivery->requests.clear();
    startRun();
    QCOMPARE(m_delivery->requests.size(), 4);
    QVERIFY(m_run->journalPath() != second);
    // The stopped one stays on offer, flagged as older than a run of its list.
    const std::optional<InterruptedRun> stale = InterruptedRun::findLatest(journalFolder());
    QVERIFY(stale);
    QCOMPARE(stale->path(), second);
    QVERIFY(stale->newerRunStarted().isValid());
}

// The run ends abruptly while b's letter is under way (as the program would
// at a crash); the next run goes on from the journal: b is of unknown fate
// and not sent again, the rest are, and one results table holds them all.
void TestMailingRun::interruptedRunGoesOn()
{
    // The third value of b's script makes it hang after its «.», so the journal holds b as handed
    // over without an answer when the run disappears.
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    m_delivery->scripts.insert(u"b@example.com"_s, { {}, true, true });
    QVERIFY(endsAbruptlyDuring(1));

    const std::optional<InterruptedRun> interrupted = InterruptedRun::findLatest(journalFolder());
    QVERIFY(interrupted);
    // The first line of the offer is compared; it names the start of the mailing and how far it
    // had come.
    QCOMPARE(interrupted->offerText().section(u'\n', 0, 0),
        u"Рассылка от 05.03.2024 14:07 прервана: отправлено 1 из 4. Продолжить?"_s);
    QCOMPARE(interrupted->unknown(), (QList<QPair<int, QString>> { { 1, u"b@example.com"_s } }));
    // The digest shows that the list is still the one the journal was written for, which the row
    // numbers in the journal depend on.
    QVERIFY(interrupted->matchesList(InterruptedRun::listDigestOf(m_recipients->entries())));
    interrupted->checkRowsToSend(*m_recipients, false);
    QCOMPARE(checkMarks(), (QList<bool> { false, false, true, true }));

    restartProgram();
    // Set on purpose to a different file, in order to show that a continued mailing stays with the
    // table named in its journal.
    m_run->setResultsPath(m_dir->filePath(u"other.csv"_s));
    m_run->continueInterrupted(*interrupted, false);
    startRun();

    // The requests were cleared at the restart, so these two belong to the continued run alone.
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).recipientAddress, u"c@example.com"_s);
    QCOMPARE(m_delivery->requests.at(1).recipientAddress, u"d@example.com"_s);
    // The address of unknown fate stands on a line of its own, so that the user can ask there
    // whether the letter arrived.
    QVERIFY(m_window->report.contains(u"b@example.com"_s));
    QVERIFY(m_window->report.contains(
        u"> Продолжается рассылка от 05.03.2024 14:07: было отправлено 1 из 4, осталось 2."_s));
    // The summary counts the whole mailing, then this run; the letter of
    // unknown fate is counted apart, not as one of this run's.
    const QStringList end { u"> [%1] Успешно отправлено: 3/4"_s.arg(stamp()),
        u"> Из них при этом продолжении: 2/2"_s, u"> Неизвестно: 1 (сервер мог принять письмо)"_s,
        resultsLine() };
    QCOMPARE(reportEnd(end), end);
    QCOMPARE(m_run->lastSummary().unknown, 1);
    QCOMPARE(m_run->lastSummary().sentBefore, 1);
    QCOMPARE(m_run->lastSummary().mailingTotal, 4);
    // The progress bar goes on from the letters the mailing had done.
    QCOMPARE(m_window->progressMaximum, 4);
    // a and b are both done with when the run goes on, one sent and one unknown, so the bar
    // reaches 2 before the first new letter and ends at 4.
    QCOMPARE(m_window->progressPositions.mid(1), (QList<qint64> { 2, 3, 4 }));
    // The first run's table goes on; the other path is not used.
    QVERIFY(!QFile::exists(m_dir->filePath(u"other.csv"_s)));
    QFile table(resultsPath());
    QVERIFY(table.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(table.readAll());
    for (const QString &address : { u"a@example.com"_s, u"c@example.com"_s, u"d@example.com"_s })
        QCOMPARE(rows.count(u";"_s + address + u";;отправлено;1;"_s), 1);
    QCOMPARE(rows.count(u";b@example.com;;неизвестно (сервер мог принять письмо);"_s), 1);
    QVERIFY(!InterruptedRun::findLatest(journalFolder()));
}

// A mailbox the interrupted run sent to, or may have, gets nothing more when
// it goes on: its later variants in the list are repeats, as they would have
// been in one run.
void TestMailingRun::goingOnSkipsMailboxesAlreadyWrittenTo()
{
    // When the program ends, Anna's letter is sent and b's is out without an answer. The last two
    // entries are other spellings of these two mailboxes, so c alone is left to write to.
    setEntries({ u"Anna@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"anna@EXAMPLE.com"_s,
        u"B@example.com"_s });
    // b's letter is out but unanswered when the program ends.
    m_delivery->scripts.insert(u"b@example.com"_s, { {}, true, true });
    QVERIFY(endsAbruptlyDuring(1));
    const std::optional<InterruptedRun> interrupted = InterruptedRun::findLatest(journalFolder());
    QVERIFY(interrupted);
    interrupted->checkRowsToSend(*m_recipients, false);

    restartProgram();
    m_run->continueInterrupted(*interrupted, false);
    startRun();

    QCOMPARE(m_delivery->requests.size(), 1);
    QCOMPARE(m_delivery->requests.at(0).recipientAddress, u"c@example.com"_s);
    const QString report = m_window->report.join(u'\n');
    // The record numbers refer to the full list, 1 and 2, although neither of those entries
    // belongs to the rows of the continued run.
    QVERIFY2(report.contains(u"Адрес «anna@EXAMPLE.com» уже есть в списке (запись 1)"_s), qPrintable(report));
    QVERIFY2(report.contains(u"Адрес «B@example.com» уже есть в списке (запись 2)"_s), qPrintable(report));
}

// Half a mailing with one letter and half with another is not to happen unnoticed. The run
// compares the current letter with the one the journal was begun with and asks first; No ends it
// before any letter.
void TestMailingRun::changedLetterIsToldBeforeGoingOn()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->scripts.insert(u"a@example.com"_s, { {}, true });
    QVERIFY(endsAbruptlyDuring(0));
    const std::optional<InterruptedRun> interrupted = InterruptedRun::findLatest(journalFolder());
    QVERIFY(interrupted);
    // a's letter hung before its «.», so both rows are still to be sent.
    interrupted->checkRowsToSend(*m_recipients, false);

    m_letter->bodyText = u"Другое письмо"_s;
    restartProgram();
    m_run->continueInterrupted(*interrupted, false);
    m_prompts->queueYesNo(false);
    startRun();
    QVERIFY(m_delivery->requests.isEmpty());
    QCOMPARE(m_prompts->shown().first().kind, FakePrompter::Shown::YesNo);
    QVERIFY(m_prompts->shown().first().text.startsWith(u"Письмо или вложения изменились"_s));
    // Marks the run as refused, not as one that sent nothing, and the journal is left open.
    QVERIFY(m_run->lastSummary().refusedBeforeSending);
    // Still there to go on with, once the letter is the one it was.
    QVERIFY(InterruptedRun::findLatest(journalFolder()));
}

// A sign-in answers later with the request to send; one that fails ends the
// run like a connection that could not be made.
void TestMailingRun::credentialsArePreparedBeforeEachDelivery()
{
    // The function set here stands between an entry's turn and its delivery. It may change the
    // request, here the password, and answers when it is ready; an error text instead of an empty
    // one ends the run without starting that delivery.
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    int asked = 0;
    m_run->setPrepareDelivery([&](const DeliveryRequest &request, auto done) {
        ++asked;
        // asked is copied into the timer's function, so each answer keeps the number of its own
        // call. Answering from the event loop also shows that the run waits for it.
        QTimer::singleShot(0, this, [request, done, asked] {
            DeliveryRequest ready = request;
            ready.password = u"token-%1"_s.arg(asked);
            done(ready, asked == 3 ? u"вход не удался"_s : QString());
        });
    });
    startRun();
    QCOMPARE(asked, 3);
    // Three were prepared but two delivered: the third answer carried an error. Each of the two
    // has the token made for it, so nothing is reused from the letter before.
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).password, u"token-1"_s);
    QCOMPARE(m_delivery->requests.at(1).password, u"token-2"_s);
    const QString error = u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): вход не удался"_s;
    QCOMPARE(m_prompts->messages(), QStringList { error });
    QCOMPARE(reportEnd(QStringList { error } + runEnd(2, 3)), QStringList { error } + runEnd(2, 3));
}

// Provides a QCoreApplication, enough for timers and queued events, and needs no display. The
// include below it brings in the meta-object code for the class declared in this source file.
QTEST_GUILESS_MAIN(TestMailingRun)
#include "TestMailingRun.moc"
