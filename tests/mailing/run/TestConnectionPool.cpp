// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionPool.h"
#include "FakeDelivery.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The connections alone: how many a run gets, which are free, and that only
// the pool's own deliveries are heard.
class TestConnectionPool : public QObject
{
    Q_OBJECT

private slots:
    void size_data();
    void size();
    void busyConnectionsAndAnswers();
    void shrinkingKeepsTheFirstConnections();
};

// The expected size is the wanted number kept between 1 and maxConnections, or 1 when no factory
// can make more.
void TestConnectionPool::size_data()
{
    QTest::addColumn<bool>("factory");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("size");
    QTest::newRow("no factory: one") << false << 4 << 1;
    QTest::newRow("as many as wanted") << true << 3 << 3;
    QTest::newRow("at least one") << true << 0 << 1;
    QTest::newRow("at most the limit") << true << 100 << ConnectionPool::maxConnections;
}

void TestConnectionPool::size()
{
    QFETCH(bool, factory);
    QFETCH(int, wanted);
    QFETCH(int, size);
    // Declared before the pool, which is built on it, so that it is destroyed after the pool.
    FakeDelivery first;
    ConnectionPool pool(first);
    int made = 0;
    if (factory)
        pool.setFactory([&made] {
            ++made;
            return std::make_unique<FakeDelivery>();
        });
    QCOMPARE(pool.prepare(wanted), size);
    QCOMPARE(pool.size(), size);
    // The pool counts the delivery it was given as its first connection: for 3 wanted the factory
    // is called twice.
    QCOMPARE(made, size - 1);
    // Kept for the next run.
    pool.prepare(wanted);
    QCOMPARE(made, size - 1);
}

void TestConnectionPool::busyConnectionsAndAnswers()
{
    FakeDelivery first;
    ConnectionPool pool(first);
    pool.setFactory([] { return std::make_unique<FakeDelivery>(); });
    pool.prepare(2);
    QSignalSpy finished(&pool, &ConnectionPool::finished);
    ConnectionPool::Connection *one = pool.idle();
    QVERIFY(one);
    RunEntry entry;
    entry.row = 4;
    DeliveryRequest request;
    request.recipientAddress = u"a@example.com"_s;
    request.password = u"secret"_s;
    pool.start(*one, entry, request);
    // Starting on the first connection made it busy, so idle() has to offer another one.
    ConnectionPool::Connection *two = pool.idle();
    QVERIFY(two && two != one);
    pool.start(*two, entry, request);
    QVERIFY(!pool.idle());
    QCOMPARE(pool.busyCount(), 2);
    // FakeDelivery answers from the event loop, so both connections stay busy until this wait.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    QCOMPARE(pool.busyCount(), 0);
    // The entry and password stay readable on the connection after its delivery has finished.
    QCOMPARE(one->entry.row, 4);
    QCOMPARE(one->password, u"secret"_s);
    // A delivery started by someone else is not the pool's to answer.
    first.start(request);
    // Gives the delivery's timers time to fire; otherwise the unchanged count would prove nothing.
    QTest::qWait(20);
    QCOMPARE(finished.size(), 2);
}

void TestConnectionPool::shrinkingKeepsTheFirstConnections()
{
    FakeDelivery first;
    ConnectionPool pool(first);
    pool.setFactory([] { return std::make_unique<FakeDelivery>(); });
    QCOMPARE(pool.prepare(3), 3);
    QList<ConnectionPool::Connection *> all;
    // reserve() makes a connection busy without starting its delivery. The loop ends only because
    // of that.
    while (ConnectionPool::Connection *connection = pool.idle()) {
        pool.reserve(*connection, RunEntry {}, DeliveryRequest {});
        all.append(connection);
    }
    QCOMPARE(all.size(), 3);
    for (ConnectionPool::Connection *connection : all)
        pool.release(*connection);
    pool.shrinkTo(1);
    QCOMPARE(pool.size(), 1);
    // A connection past the new size takes no new delivery.
    QVERIFY(pool.isWithinSize(*all.first()));
    // The connection cut off by shrinking is still there to be asked about, though it no longer
    // counts in size().
    QVERIFY(!pool.isWithinSize(*all.last()));
    ConnectionPool::Connection *only = pool.idle();
    // The delivery given to the constructor is the one that remains.
    QCOMPARE(only->delivery, &first);
    pool.start(*only, RunEntry {}, DeliveryRequest {});
    QVERIFY(!pool.idle());
    // Zero is raised to one, here while that one connection is busy.
    pool.shrinkTo(0);
    QCOMPARE(pool.size(), 1);
    // Never grows by shrinking.
    pool.shrinkTo(5);
    QCOMPARE(pool.size(), 1);
    // prepare() does grow the pool again, from 1 back to 3, with the first connection still busy.
    QCOMPARE(pool.prepare(3), 3);
}

QTEST_GUILESS_MAIN(TestConnectionPool)
#include "TestConnectionPool.moc"
