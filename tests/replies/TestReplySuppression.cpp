// SPDX-License-Identifier: GPL-3.0-or-later
#include "BounceReader.h"
#include "ReplySuppression.h"
#include "SuppressionList.h"
#include "UnsubscribeReader.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened ends the whole test program through qFatal. If it came back as
// empty bytes instead, the rows that expect no entries could pass without any message having been
// read.
QByteArray fixture(const QString &name)
{
    // QFINDTESTDATA gives an empty path when it finds nothing, so a misplaced fixture also ends up
    // in the failed open below.
    QFile file(QFINDTESTDATA(u"data/"_s + name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A fixed UTC time, so the expected text ends in Z whatever the zone of the machine. It differs
// from the 08:12:30 expected from the exim report, which shows whether the arrival or the report's
// own date was used.
const QDateTime Arrived(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);

// Turns each entry into one line of address, reason key, date and source. Comparing the lists then
// checks all four values, the number of entries and their order, and a failure prints readable
// text.
QStringList described(const QList<SuppressionEntry> &entries)
{
    QStringList lines;
    for (const SuppressionEntry &e : entries) {
        lines.append(QStringList {
            e.address, SuppressionEntry::reasonKey(e.reason), e.date.toString(Qt::ISODate), e.source }
                         .join(u' '));
    }
    return lines;
}

} // namespace

// What reports and requests that came back add to the list of addresses
// not to write to.
class TestReplySuppression : public QObject
{
    Q_OBJECT

private slots:
    void entriesForReports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QDateTime>("arrived");
        QTest::addColumn<QStringList>("entries");
        // One report gives two entries with different reasons but the same source, and the failed
        // address keeps its letter case. Both carry the arrival time that was passed in.
        QTest::newRow("a failure by the address sent to, a delay")
            << u"sendmail-two-recipients.eml"_s << Arrived
            << QStringList { u"Anna@Example.NET bounce-permanent 2026-12-18T10:00:00Z "
                             "202612180905.4BI95BxQ012345@relay.example.net"_s,
                   u"boris@slow.example.net bounce-temporary 2026-12-18T10:00:00Z "
                   "202612180905.4BI95BxQ012345@relay.example.net"_s };
        // The null arrival makes the date come from the report, here 08:12:30.
        QTest::newRow("arrival unknown: the report's date")
            << u"exim-failed.eml"_s << QDateTime()
            << QStringList { u"gone@example.info bounce-permanent 2026-12-18T08:12:30Z "
                             "E1tNk2c-0003Xy-Fq@mx1.example.info"_s };
        QTest::newRow("unrecognised: nothing") << u"dsn-without-status.eml"_s << Arrived << QStringList();
        QTest::newRow("no report: nothing") << u"ordinary-reply.eml"_s << Arrived << QStringList();
    }
    void entriesForReports()
    {
        QFETCH(QString, file);
        QFETCH(QDateTime, arrived);
        QFETCH(QStringList, entries);
        QCOMPARE(
            described(ReplySuppression::entriesFor(BounceReader::read(fixture(file)), arrived)), entries);
    }

    void deliveriesAddNothing()
    {
        const QByteArray message
            = "From: MAILER-DAEMON@mx.example.org\nSubject: Delivered\nMessage-ID: <ok@mx>\n"
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
              "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx\n\n"
              "Final-Recipient: rfc822; a@b.ru\nAction: delivered\nStatus: 2.0.0\n\n--B--\n";
        const BounceReport report = BounceReader::read(message);
        // Checked first, so that the empty result below comes from the delivered action and not
        // from a message that failed to parse.
        QCOMPARE(report.kind, BounceReport::Kind::Recognised);
        QVERIFY(ReplySuppression::entriesFor(report, Arrived).isEmpty());
    }

    // Checking the mailbox again finds the same messages: the list does not
    // grow, and one delay read three times is no repeated failure.
    void theSameRepliesReadAgainCountOnce()
    {
        const UnsubscribeReader unsubscribe(u"unsubscribe@example.ru"_s, u"news@example.ru"_s);
        const QByteArray request
            = "From: anna@example.net\nTo: unsubscribe@example.ru\nMessage-ID: <u1@x>\n\nx\n";
        SuppressionList list;
        for (int check = 0; check < 3; ++check) {
            // The request arrives on days 0, 2 and 4, while the bounces are given the same arrival
            // in each round.
            const QDateTime arrived = Arrived.addDays(check * 2);
            for (const QString &file : { u"mailru-delayed-ru.eml"_s, u"postfix-unknown-user.eml"_s }) {
                for (const SuppressionEntry &entry :
                    ReplySuppression::entriesFor(BounceReader::read(fixture(file)), Arrived))
                    list.add(entry);
            }
            // The dereference needs a request to be found. It is, because the message is addressed
            // to the unsubscribe mailbox given to the reader.
            list.add(ReplySuppression::entryFor(*unsubscribe.read(request), arrived));
        }
        // Three rounds leave what the first one added. The date of anna's entry below is still
        // that of day 0, so a later copy of the request does not move it.
        QCOMPARE(list.entries().size(), 3);
        QCOMPARE(list.find(u"nobody@example.org"_s)->reason, SuppressionEntry::Reason::PermanentBounce);
        QCOMPARE(list.find(u"anna@example.net"_s)->reason, SuppressionEntry::Reason::Unsubscribed);
        QCOMPARE(list.find(u"anna@example.net"_s)->date, Arrived);
        QVERIFY(!list.isSuppressed(u"olga@mail.example"_s));
    }
};

QTEST_GUILESS_MAIN(TestReplySuppression)
#include "TestReplySuppression.moc"
