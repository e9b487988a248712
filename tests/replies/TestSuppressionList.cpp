// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressionList.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Reason = SuppressionEntry::Reason;

const QDateTime Start(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);

// The defaults give calls the same date and the same source, so two calls that name only address
// and reason describe one report. Tests that need separate reports must pass their own source.
SuppressionEntry entry(const QString &address, Reason reason, const QDateTime &date = Start,
    const QString &source = u"report-1@mx.example.org"_s)
{
    return { address, reason, date, source };
}

} // namespace

// Which addresses are not written to, and why.
class TestSuppressionList : public QObject
{
    Q_OBJECT

private slots:
    void findsOneMailboxInAnyCase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::newRow("domain case") << u"anna@example.ru"_s << u"anna@EXAMPLE.RU"_s;
        QTest::newRow("local part case") << u"Anna@example.ru"_s << u"anna@example.ru"_s;
        QTest::newRow("spaces around") << u"anna@example.ru"_s << u"  anna@example.ru "_s;
        // The second form is the ASCII (Punycode) spelling of the same domain, so both must lead
        // to one key. The local part differs in case as well.
        QTest::newRow("domain in either script") << u"ivan@почта.рф"_s << u"Ivan@xn--80a1acny.xn--p1ai"_s;
    }
    void findsOneMailboxInAnyCase()
    {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        SuppressionList list;
        QVERIFY(list.add(entry(stored, Reason::PermanentBounce)));
        const std::optional<SuppressionEntry> found = list.find(asked);
        QVERIFY(found);
        // The address comes back as it was stored, not as it was asked for: matching ignores case,
        // but the entry keeps its original spelling.
        QCOMPARE(found->address, stored);
        QCOMPARE(found->reason, Reason::PermanentBounce);
        QVERIFY(!list.isSuppressed(u"other@example.ru"_s));
    }

    void eachReasonButOneTemporaryFailureSuppresses_data()
    {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<bool>("suppressed");
        QTest::newRow("permanent bounce") << Reason::PermanentBounce << true;
        QTest::newRow("unsubscribed") << Reason::Unsubscribed << true;
        QTest::newRow("added by hand") << Reason::AddedByHand << true;
        QTest::newRow("repeated temporary") << Reason::RepeatedTemporaryBounce << true;
        QTest::newRow("one temporary failure") << Reason::TemporaryBounce << false;
    }
    void eachReasonButOneTemporaryFailureSuppresses()
    {
        QFETCH(Reason, reason);
        QFETCH(bool, suppressed);
        SuppressionList list;
        QVERIFY(list.add(entry(u"anna@example.ru"_s, reason)));
        QCOMPARE(list.isSuppressed(u"anna@example.ru"_s), suppressed);
        // The entry is kept even when it does not suppress. A single temporary failure has to be
        // remembered so that later ones can be counted with it.
        QCOMPARE(list.entries().size(), 1);
    }

    // The same mailbox read twice finds the same reports again; a second
    // reason does not replace the first.
    void addsEachFactOnce()
    {
        SuppressionList list;
        QVERIFY(list.add(entry(u"anna@example.ru"_s, Reason::Unsubscribed)));
        // The return value of add() tells whether the list changed, so a repeat in other letter
        // case gives false.
        QVERIFY(!list.add(entry(u"ANNA@example.ru"_s, Reason::Unsubscribed)));
        // Reason, date and source all differ here, yet the first suppression stands and nothing is
        // added.
        QVERIFY(!list.add(entry(u"anna@example.ru"_s, Reason::PermanentBounce, Start.addDays(1), u"r2"_s)));
        QCOMPARE(list.entries().size(), 1);
        QCOMPARE(list.find(u"anna@example.ru"_s)->reason, Reason::Unsubscribed);

        QVERIFY(list.add(entry(u"boris@example.ru"_s, Reason::TemporaryBounce)));
        // Two days later but from the same source, so it is the same report. The source, not the
        // date, tells temporary failures apart.
        QVERIFY(!list.add(entry(u"boris@example.ru"_s, Reason::TemporaryBounce, Start.addDays(2))));
        QCOMPARE(list.temporaryBounces(u"boris@example.ru"_s).size(), 1);
    }

    void refusesWhatIsNoEntry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QDateTime>("date");
        // Each row breaks one thing only, address or date, and the reason is a valid one, so the
        // refusal can come from nothing else.
        QTest::newRow("no address") << u"anna"_s << Start;
        QTest::newRow("empty") << QString() << Start;
        QTest::newRow("two at signs") << u"a@b@c.ru"_s << Start;
        QTest::newRow("no date") << u"anna@example.ru"_s << QDateTime();
    }
    void refusesWhatIsNoEntry()
    {
        QFETCH(QString, address);
        QFETCH(QDateTime, date);
        SuppressionList list;
        QVERIFY(!list.add(entry(address, Reason::AddedByHand, date)));
        QVERIFY(list.isEmpty());
    }

    // The rows mark out the rule from both sides: failures on at least three different days, with
    // 72 hours between the first and the last. Falling short on either count suppresses nothing.
    void temporaryFailuresSuppressWhenTheyGoOnForDays_data()
    {
        // Hours after Start, in the order in which the failures are added.
        QTest::addColumn<QList<int>>("hours");
        QTest::addColumn<bool>("distinctReports");
        QTest::addColumn<bool>("suppressed");
        // The failure that completed the repeat: the suppression's date.
        QTest::addColumn<int>("completedAt");
        QTest::newRow("three days in a row, 72 hours") << QList<int> { 0, 24, 72 } << true << true << 72;
        // The latest failure is added first. The days and the span must be worked out from the
        // dates, and the completing failure is still the one at 72 hours.
        QTest::newRow("in any order") << QList<int> { 72, 0, 30 } << true << true << 72;
        QTest::newRow("three days but only 48 hours") << QList<int> { 0, 24, 48 } << true << false << 0;
        // Start is 09:00 UTC, so hours 0 to 3 fall on one day and hour 72 on another. Five
        // failures over 72 hours still make only two days.
        QTest::newRow("many on one day, one three days later")
            << QList<int> { 0, 1, 2, 3, 72 } << true << false << 0;
        QTest::newRow("two occasions only") << QList<int> { 0, 80 } << true << false << 0;
        // All three share one source, so only the first is kept and there is no span to measure.
        QTest::newRow("one report read again and again") << QList<int> { 0, 24, 72 } << false << false << 0;
        // At 48 hours there are three days but too short a span; at 72 both conditions hold. The
        // failures at 96 to 144 hours must not move the date on.
        QTest::newRow("a week of daily delays")
            << QList<int> { 0, 24, 48, 72, 96, 120, 144 } << true << true << 72;
    }
    void temporaryFailuresSuppressWhenTheyGoOnForDays()
    {
        QFETCH(QList<int>, hours);
        QFETCH(bool, distinctReports);
        QFETCH(bool, suppressed);
        QFETCH(int, completedAt);

        SuppressionList list;
        for (int i = 0; i < hours.size(); ++i) {
            const QString source = distinctReports ? u"delay-%1@mx"_s.arg(i) : u"delay@mx"_s;
            // The result of add() is left unchecked because it differs between rows: with a shared
            // source the second and third calls add nothing.
            list.add(entry(
                u"boris@example.ru"_s, Reason::TemporaryBounce, Start.addSecs(hours[i] * 3600), source));
        }
        QCOMPARE(list.isSuppressed(u"Boris@Example.ru"_s), suppressed);
        // When nothing is suppressed completedAt is a mere filler, and the date is not compared.
        if (suppressed) {
            const SuppressionEntry found = *list.find(u"boris@example.ru"_s);
            QCOMPARE(found.reason, Reason::RepeatedTemporaryBounce);
            QCOMPARE(found.date, Start.addSecs(completedAt * 3600));
        }
    }

    void removeTakesBackEveryEntryOfTheAddress()
    {
        SuppressionList list;
        // Days 0, 1 and 3 make three days and 72 hours, just enough for the repeated failure that
        // the check below relies on.
        for (int day : { 0, 1, 3 })
            list.add(
                entry(u"boris@example.ru"_s, Reason::TemporaryBounce, Start.addDays(day), u"d%1"_s.arg(day)));
        list.add(entry(u"anna@example.ru"_s, Reason::AddedByHand));
        QVERIFY(list.isSuppressed(u"boris@example.ru"_s));

        // Four, though three were added: the three reports and the suppression that the list made
        // from them. If the reports stayed, the next delay could suppress the address again at
        // once.
        QCOMPARE(list.remove(u"BORIS@example.RU"_s), 4);
        QVERIFY(!list.isSuppressed(u"boris@example.ru"_s));
        QVERIFY(list.temporaryBounces(u"boris@example.ru"_s).isEmpty());
        QVERIFY(list.isSuppressed(u"anna@example.ru"_s));
        QCOMPARE(list.remove(u"nobody@example.ru"_s), 0);

        // Taken back, the address can be added again.
        QVERIFY(list.add(entry(u"boris@example.ru"_s, Reason::Unsubscribed)));
        // The new reason shows that nothing of the old suppression is left, since a first
        // suppression would not give way to a second.
        QCOMPARE(list.find(u"boris@example.ru"_s)->reason, Reason::Unsubscribed);
    }
};

QTEST_GUILESS_MAIN(TestSuppressionList)
#include "TestSuppressionList.moc"
