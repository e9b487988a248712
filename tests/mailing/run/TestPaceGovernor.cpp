// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeRunClock.h"
#include "PaceGovernor.h"

#include <QSignalSpy>
#include <QTest>

// The pace alone, on a clock the test moves.
class TestPaceGovernor : public QObject
{
    Q_OBJECT

private slots:
    void dueTime_data();
    void dueTime();
    void dailyLimit_data();
    void dailyLimit();
    void countdownOnWholeSeconds();
    void cancelledWaitEndsQuietly();
};

namespace {

// One step of a scenario: the clock moves to at, then a letter starts and
// ends (end == -1: it is still under way when the next is asked about).
struct Letter
{
    qint64 start;
    qint64 end;
};

} // namespace

// Makes the list usable as a test data column, which Qt stores by meta type. The macro has to
// stand at global scope, outside the unnamed namespace, because it specializes a template of Qt.
Q_DECLARE_METATYPE(QList<Letter>)

void TestPaceGovernor::dueTime_data()
{
    QTest::addColumn<int>("pauseSeconds");
    QTest::addColumn<int>("perHour");
    QTest::addColumn<bool>("spaceStarts");
    QTest::addColumn<QList<Letter>>("letters");
    QTest::addColumn<qint64>("askedAt");
    QTest::addColumn<qint64>("earliest");
    QTest::addColumn<qint64>("due");
    QTest::addColumn<int>("kind");

    const qint64 hour = 3600 * 1000;
    const int pause = int(WaitKind::Pause), perHourKind = int(WaitKind::PerHour),
              retry = int(WaitKind::Retry);
    // With no pause and no limit the result is the earliest time passed in, and the kind is Retry.
    QTest::newRow("no pace, first letter")
        << 0 << 0 << false << QList<Letter> {} << qint64(0) << qint64(0) << qint64(0) << retry;
    // The letter ended at 4000, and 10 s more give 14000.
    QTest::newRow("pause from the last end") << 10 << 0 << false << QList<Letter> { { 0, 4000 } }
                                             << qint64(4000) << qint64(0) << qint64(14000) << pause;
    // The same letter with spaceStarts on: the pause counts from its start at 0 and gives 10000.
    QTest::newRow("pause from the last start with several connections")
        << 10 << 0 << true << QList<Letter> { { 0, 4000 } } << qint64(4000) << qint64(0) << qint64(10000)
        << pause;
    // The due time 11000 lies before the time of asking, 20000. It is returned as it is and not
    // raised to the present.
    QTest::newRow("pause already over") << 10 << 0 << false << QList<Letter> { { 0, 1000 } } << qint64(20000)
                                        << qint64(0) << qint64(11000) << pause;
    // The pause ends at 1000 + 10000 = 11000 but the retry is due at 60000. The later time wins,
    // and the kind names what caused it.
    QTest::newRow("a retry due later than the pause")
        << 10 << 0 << false << QList<Letter> { { 0, 1000 } } << qint64(2000) << qint64(60000) << qint64(60000)
        << retry;
    // Both starts, 0 and 5000, lie within the last hour and fill the limit of 2. A place is free
    // when the older one is an hour old, at 3600000.
    QTest::newRow("hourly limit reached") << 0 << 2 << false << QList<Letter> { { 0, 100 }, { 5000, 5100 } }
                                          << qint64(6000) << qint64(0) << hour << perHourKind;
    // At an hour and 1 ms the start at 0 no longer counts. One start is left against a limit of 2,
    // so nothing holds the letter back.
    QTest::newRow("hourly limit: the oldest start has left the hour")
        << 0 << 2 << false << QList<Letter> { { 0, 100 }, { 5000, 5100 } } << hour + 1 << qint64(0)
        << qint64(0) << retry;
    // The start at 0 has left the hour, while 1000 and hour + 10 still fill the limit. The next
    // place comes when the one at 1000 leaves, at hour + 1000.
    QTest::newRow("hourly limit counts the newest of three")
        << 0 << 2 << false << QList<Letter> { { 0, 100 }, { 1000, 1100 }, { hour + 10, hour + 20 } }
        << hour + 30 << qint64(0) << hour + 1000 << perHourKind;
}

void TestPaceGovernor::dueTime()
{
    QFETCH(int, pauseSeconds);
    QFETCH(int, perHour);
    QFETCH(bool, spaceStarts);
    QFETCH(QList<Letter>, letters);
    QFETCH(qint64, askedAt);
    QFETCH(qint64, earliest);
    QFETCH(qint64, due);
    QFETCH(int, kind);

    FakeRunClock clock;
    PaceGovernor pace;
    pace.setClock(&clock);
    pace.reset(spaceStarts);
    pace.setPace(pauseSeconds, perHour);
    for (const Letter &letter : std::as_const(letters)) {
        clock.now = letter.start;
        pace.deliveryStarted();
        clock.now = letter.end;
        pace.deliveryEnded();
    }
    clock.now = askedAt;
    // Starts as Pause, so the rows that expect another kind also prove that dueTime writes it.
    WaitKind held = WaitKind::Pause;
    QCOMPARE(pace.dueTime(earliest, &held), due);
    QCOMPARE(int(held), kind);
}

void TestPaceGovernor::dailyLimit_data()
{
    QTest::addColumn<int>("perDay");
    QTest::addColumn<QList<qint64>>("earlierAgo");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<qint64>("askedAt");
    QTest::addColumn<qint64>("due");
    QTest::addColumn<int>("kind");
    const qint64 hour = 3600 * 1000, day = 24 * hour;
    const int perDayKind = int(WaitKind::PerDay), retry = int(WaitKind::Retry);
    // Two starts fill the limit of 2, and the first, at 0, leaves after 24 hours.
    QTest::newRow("this run alone") << 2 << QList<qint64> {} << QList<qint64> { 0, 1000 } << qint64(2000)
                                    << day << perDayKind;
    // Letters of earlier runs count: the oldest of them frees the day.
    QTest::newRow("earlier runs count") << 3 << QList<qint64> { 5 * hour, 2 * hour } << QList<qint64> { 0 }
                                        << qint64(1000) << day - 5 * hour << perDayKind;
    // A letter exactly one day old no longer counts, so even a limit of 1 leaves the way free.
    QTest::newRow("earlier letters older than a day")
        << 1 << QList<qint64> { day, day + 1 } << QList<qint64> {} << qint64(0) << qint64(0) << retry;
    // Asked an hour into the run, the letter sent 23 hours before it is exactly a day old and
    // drops out. One start is left against a limit of 2.
    QTest::newRow("the oldest has left the day")
        << 2 << QList<qint64> { 23 * hour } << QList<qint64> { 0 } << hour << qint64(0) << retry;
    // A limit of 0 means no limit, whatever has been sent.
    QTest::newRow("no limit") << 0 << QList<qint64> { hour, hour } << QList<qint64> { 0, 0, 0 } << qint64(0)
                              << qint64(0) << retry;
}

// Earlier runs' letters through the same account and this run's own share
// one rolling day.
void TestPaceGovernor::dailyLimit()
{
    QFETCH(int, perDay);
    QFETCH(QList<qint64>, earlierAgo);
    QFETCH(QList<qint64>, starts);
    QFETCH(qint64, askedAt);
    QFETCH(qint64, due);
    QFETCH(int, kind);

    FakeRunClock clock;
    PaceGovernor pace;
    pace.setClock(&clock);
    pace.reset(false);
    pace.setPace(0, 0, perDay);
    // Earlier letters are given by their age, not by clock time. With ages of 5 h and 2 h, one
    // start at 0 and a limit of 3, the oldest leaves at 24 - 5 = 19 hours.
    pace.addEarlierStarts(earlierAgo);
    for (const qint64 start : std::as_const(starts)) {
        clock.now = start;
        pace.deliveryStarted();
        pace.deliveryEnded();
    }
    clock.now = askedAt;
    WaitKind held = WaitKind::Pause;
    QCOMPARE(pace.dueTime(0, &held), due);
    QCOMPARE(int(held), kind);
}

// A wait until 3200 that begins at 500 has 2700 ms left. It first waits 700 to reach a whole
// second, then twice 1000, and announces the time left before each step.
void TestPaceGovernor::countdownOnWholeSeconds()
{
    FakeRunClock clock;
    clock.now = 500;
    PaceGovernor pace;
    pace.setClock(&clock);
    QSignalSpy countdown(&pace, &PaceGovernor::countdown);
    QSignalSpy over(&pace, &PaceGovernor::waitOver);
    pace.wait(3200, WaitKind::Pause);
    QVERIFY(pace.isWaiting());
    // The fake clock moves the time itself, so 2.7 s of waiting must be over within 2 s of real
    // time.
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), 1, 2000);
    QVERIFY(!pace.isWaiting());
    QList<qint64> left;
    for (const QList<QVariant> &tick : std::as_const(countdown)) {
        QCOMPARE(tick.at(0).value<WaitKind>(), WaitKind::Pause);
        left << tick.at(1).toLongLong();
    }
    // The first tick evens out the fraction, then whole seconds.
    QCOMPARE(left, (QList<qint64> { 2700, 2000, 1000 }));
    QCOMPARE(clock.waits, (QList<int> { 700, 1000, 1000 }));
    QCOMPARE(clock.now, 3200);
}

// After cancelWait the wait must not report its end, or the caller would go on with a letter it
// has given up.
void TestPaceGovernor::cancelledWaitEndsQuietly()
{
    FakeRunClock clock;
    PaceGovernor pace;
    pace.setClock(&clock);
    QSignalSpy over(&pace, &PaceGovernor::waitOver);
    pace.wait(5000, WaitKind::PerHour);
    pace.cancelWait();
    QVERIFY(!pace.isWaiting());
    // Lets the event loop run for a moment, so that a callback still pending from the wait would
    // have its chance to arrive.
    QTest::qWait(20);
    QCOMPARE(over.size(), 0);
}

QTEST_GUILESS_MAIN(TestPaceGovernor)
#include "TestPaceGovernor.moc"
