// SPDX-License-Identifier: GPL-3.0-or-later
#include "RetryQueue.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks the queue that holds failed entries until their next try. The caller passes the current
// time in milliseconds to add, which works out the pause from the number of attempts and stamps
// the due time, so no test has to wait. takeNext then hands entries out by due time and asks a
// predicate whether each one is still wanted.
class TestRetryQueue : public QObject
{
    Q_OBJECT

private slots:
    void pauses_data();
    void pauses();
    void dueFirstGoesFirst();
    void entriesGoneFromTheListAreDropped();
};

void TestRetryQueue::pauses_data()
{
    QTest::addColumn<int>("firstPause");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("pause");
    const qint64 day = 24LL * 3600 * 1000;
    QTest::newRow("first failure") << 30 << 1 << qint64(30000);
    // Each further attempt multiplies the pause by four: 30 s, then 120 s, then 480 s.
    QTest::newRow("second: four times") << 30 << 2 << qint64(120000);
    QTest::newRow("third") << 30 << 3 << qint64(480000);
    // Uncapped, this would be 30 s times 4 to the power 39, far beyond 64 bits, so the limit must
    // take hold before the product overflows.
    QTest::newRow("never longer than a day") << 30 << 40 << day;
    QTest::newRow("a first pause of a day") << 86400 << 2 << day;
    QTest::newRow("no pause") << 0 << 5 << qint64(0);
}

void TestRetryQueue::pauses()
{
    QFETCH(int, firstPause);
    QFETCH(int, attempts);
    QFETCH(qint64, pause);
    RetryQueue queue;
    queue.setFirstPause(firstPause);
    QCOMPARE(queue.pauseMs(attempts), pause);
    RunEntry entry;
    entry.attempts = attempts;
    // add returns the entry as queued. For the first row that is a pause of 30000 and a due time
    // of 31000.
    const RunEntry queued = queue.add(entry, 1000);
    QCOMPARE(queued.retryInMs, pause);
    QCOMPARE(queued.due, 1000 + pause);
}

void TestRetryQueue::dueFirstGoesFirst()
{
    RetryQueue queue;
    queue.setFirstPause(10);
    const auto entry = [](int row, int attempts) {
        RunEntry e;
        e.row = row;
        e.attempts = attempts;
        return e;
    };
    queue.add(entry(0, 2), 0); // due 40 s
    queue.add(entry(1, 1), 0); // due 10 s
    queue.add(entry(2, 1), 0); // due 10 s, failed after row 1
    // Its pause is only 10 s, shorter than that of row 0, yet it comes last: the due time decides,
    // not the pause.
    queue.add(entry(3, 1), 50000); // due 60 s
    QCOMPARE(queue.size(), 4);
    QList<int> order;
    // takeNext does not wait for the due time; it gives the earliest entry at once, and an empty
    // optional ends the loop.
    while (const std::optional<RunEntry> next = queue.takeNext([](const RunEntry &) { return true; }))
        order << next->row;
    QCOMPARE(order, (QList<int> { 1, 2, 0, 3 }));
    QVERIFY(queue.isEmpty());
}

void TestRetryQueue::entriesGoneFromTheListAreDropped()
{
    RetryQueue queue;
    for (int row = 0; row < 3; ++row) {
        RunEntry e;
        e.row = row;
        e.attempts = 1;
        e.text = u"r%1@example.com"_s.arg(row);
        queue.add(e, row);
    }
    // Row 0 is due first but the predicate rejects it, so the same call drops it and goes on to
    // row 1.
    const std::optional<RunEntry> next
        = queue.takeNext([](const RunEntry &e) { return e.text != u"r0@example.com"_s; });
    QVERIFY(next);
    QCOMPARE(next->row, 1);
    // The dropped one does not come back.
    QCOMPARE(queue.size(), 1);
    const QList<RunEntry> rest = queue.takeAll();
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest.first().row, 2);
    QVERIFY(queue.isEmpty());
    QVERIFY(!queue.takeNext([](const RunEntry &) { return true; }));
}

QTEST_GUILESS_MAIN(TestRetryQueue)
#include "TestRetryQueue.moc"
