// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeRunClock.h"
#include "ScheduledStart.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the parsing of a time of day and the start scheduled for it. Both scheduling tests
// replace the run clock with a fake and derive the wall clock from the fake's milliseconds, so
// hours pass in moments and both clocks agree. They then watch the signals and the list of waits
// the fake has recorded. Both clocks must be set before schedule is called, since the due time is
// worked out from the wall clock.
class TestScheduledStart : public QObject
{
    Q_OBJECT

private slots:
    void parsesTimesOfDay_data();
    void parsesTimesOfDay();
    void startsAtTheNextSuchTime_data();
    void startsAtTheNextSuchTime();
    void cancelledStartNeverComes();
};

void TestScheduledStart::parsesTimesOfDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("time");
    QTest::newRow("hh:mm") << u"09:30"_s << QTime(9, 30);
    QTest::newRow("h:mm") << u"9:05"_s << QTime(9, 5);
    QTest::newRow("with a dot and spaces") << u" 21.15 "_s << QTime(21, 15);
    QTest::newRow("digits only") << u"0730"_s << QTime(7, 30);
    // Midnight is a valid time, unlike the null QTime() that marks the rejected texts below.
    QTest::newRow("midnight") << u"0:00"_s << QTime(0, 0);
    QTest::newRow("hour out of range") << u"24:00"_s << QTime();
    QTest::newRow("minute out of range") << u"10:60"_s << QTime();
    QTest::newRow("words") << u"завтра"_s << QTime();
    QTest::newRow("empty") << QString() << QTime();
}

void TestScheduledStart::parsesTimesOfDay()
{
    QFETCH(QString, text);
    QFETCH(QTime, time);
    const std::optional<QTime> parsed = ScheduledStart::parseTime(text);
    // An invalid time in the table means that parseTime must return nothing at all, not an
    // optional holding an invalid time.
    QCOMPARE(parsed.has_value(), time.isValid());
    if (parsed)
        QCOMPARE(*parsed, time);
}

void TestScheduledStart::startsAtTheNextSuchTime_data()
{
    QTest::addColumn<QTime>("at");
    QTest::addColumn<QDateTime>("due");
    const QDate today(2026, 12, 18);
    QTest::newRow("later today") << QTime(9, 12) << QDateTime(today, QTime(9, 12));
    QTest::newRow("passed: tomorrow") << QTime(7, 0) << QDateTime(today.addDays(1), QTime(7, 0));
    // A time equal to the current one counts as passed, so at 8:00 sharp the start is a full 24
    // hours away.
    QTest::newRow("this very minute: tomorrow") << QTime(8, 0) << QDateTime(today.addDays(1), QTime(8, 0));
}

// The wall clock moves with the run clock: the start comes when the wall
// clock reaches the chosen time, not a minute earlier or later.
void TestScheduledStart::startsAtTheNextSuchTime()
{
    QFETCH(QTime, at);
    QFETCH(QDateTime, due);
    // Must stay the same day as in the data function, at 8:00, because the expected due times are
    // counted from it.
    const QDateTime begin(QDate(2026, 12, 18), QTime(8, 0));
    FakeRunClock clock;
    ScheduledStart start;
    start.setClock(&clock);
    start.setWallClock([&] { return begin.addMSecs(clock.now); });
    QSignalSpy came(&start, &ScheduledStart::due);
    QDateTime cameAt;
    // The spy only counts the signal, so this second connection notes what the wall clock showed
    // when it came.
    connect(&start, &ScheduledStart::due, this, [&] { cameAt = begin.addMSecs(clock.now); });

    start.schedule(at);
    QVERIFY(start.isScheduled());
    QCOMPARE(start.dueAt(), due);
    // The limit is 5 s of real time. The longest row covers 24 hours in waits of at most a minute,
    // which takes at least 1440 of them.
    QTRY_COMPARE_WITH_TIMEOUT(came.size(), 1, 5000);
    QCOMPARE(cameAt, due);
    QVERIFY(!start.isScheduled());
    // No wait on a single timer longer than a minute.
    QVERIFY(std::all_of(clock.waits.cbegin(), clock.waits.cend(), [](int ms) { return ms <= 60'000; }));
}

void TestScheduledStart::cancelledStartNeverComes()
{
    FakeRunClock clock;
    bool cancelOnFirstWait = true;
    ScheduledStart start;
    // Cancels during the first wait; exchange clears the flag, so later waits would pass without
    // another cancel.
    clock.onWait = [&] {
        if (std::exchange(cancelOnFirstWait, false))
            start.cancel();
    };
    const QDateTime begin(QDate(2026, 12, 18), QTime(8, 0));
    start.setClock(&clock);
    start.setWallClock([&] { return begin.addMSecs(clock.now); });
    QSignalSpy came(&start, &ScheduledStart::due);
    QSignalSpy changed(&start, &ScheduledStart::scheduledChanged);
    start.schedule(QTime(8, 30));
    // Runs the event loop for a while in real time, so that a start still pending would have its
    // chance to come.
    QTest::qWait(50);
    QVERIFY(came.isEmpty());
    QVERIFY(!start.isScheduled());
    // One change from schedule and one from cancel.
    QCOMPARE(changed.size(), 2);
    // No further wait was begun after the cancel; running on to 8:30 would have taken at least 30.
    QCOMPARE(clock.waits.size(), 1);
}

QTEST_GUILESS_MAIN(TestScheduledStart)
#include "TestScheduledStart.moc"
