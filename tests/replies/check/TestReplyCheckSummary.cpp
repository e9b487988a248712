// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyCheck.h"
#include "ReplyCheckSummary.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ConnectionSecurity)

// The report line of a mailbox check, and where the IMAP server is looked
// for when the settings do not say.
class TestReplyCheckSummary : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs each function with the one of the same name ending in _data and runs it once
    // per row, so the two names must be changed together.
    void countsLine_data();
    void countsLine();
    void imapServer_data();
    void imapServer();
};

void TestReplyCheckSummary::countsLine_data()
{
    // The order is permanent, temporary, unsubscribed, unrecognised. countsLine() takes the
    // numbers by position, so each row needs all four.
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing") << QList<int> { 0, 0, 0, 0 }
                             << u"Возвраты: 0 постоянных, 0 временных; отписались: 0; не распознано: 0"_s;
    QTest::newRow("the issue's example") << QList<int> { 12, 3, 2,
        1 } << u"Возвраты: 12 постоянных, 3 временных; отписались: 2; не распознано: 1"_s;
    QTest::newRow("one") << QList<int> { 1, 1, 1, 1 }
                         << u"Возвраты: 1 постоянный, 1 временный; отписались: 1; не распознано: 1"_s;
    // Russian uses the singular for numbers ending in 1, but not for those ending in 11: 21 takes
    // it and 11 does not.
    QTest::newRow("21 and 11") << QList<int> { 21, 11, 0, 0 }
                               << u"Возвраты: 21 постоянный, 11 временных; отписались: 0; не распознано: 0"_s;
    // The last two digits decide for larger numbers as well: 111 ends in 11 and takes the plural,
    // 101 ends in 01 and takes the singular.
    QTest::newRow("111 and 101") << QList<int> { 111, 101, 5,
        0 } << u"Возвраты: 111 постоянных, 101 временный; отписались: 5; не распознано: 0"_s;
}

void TestReplyCheckSummary::countsLine()
{
    QFETCH(QList<int>, counts);
    QFETCH(QString, line);
    ReplyCheckSummary summary;
    summary.permanent = counts.at(0);
    summary.temporary = counts.at(1);
    summary.unsubscribed = counts.at(2);
    summary.unrecognised = counts.at(3);
    QCOMPARE(summary.countsLine(), line);
}

void TestReplyCheckSummary::imapServer_data()
{
    QTest::addColumn<QString>("smtpHost");
    QTest::addColumn<ConnectionSecurity>("security");
    QTest::addColumn<QString>("imapHost");
    QTest::addColumn<int>("port");
    // The spaces around the name are dropped before the prefix is replaced, and automatic security
    // leads to port 993.
    QTest::newRow("smtp. becomes imap.")
        << u" smtp.yandex.ru "_s << ConnectionSecurity::Auto << u"imap.yandex.ru"_s << 993;
    // The prefix is found in any case and written as lower-case imap, while the rest of the name
    // keeps its letters as typed.
    QTest::newRow("any case") << u"SMTP.Mail.ru"_s << ConnectionSecurity::ImplicitTls << u"imap.Mail.ru"_s
                              << 993;
    // With no smtp. in front the name is used as it is. StartTls goes with port 143, where the
    // connection begins unencrypted.
    QTest::newRow("other name stays")
        << u"mail.example.org"_s << ConnectionSecurity::StartTls << u"mail.example.org"_s << 143;
    // Only a leading smtp. counts. Replacing it anywhere in the name would turn this host into
    // myimap.example.org.
    QTest::newRow("smtp inside the name stays")
        << u"mysmtp.example.org"_s << ConnectionSecurity::None << u"mysmtp.example.org"_s << 143;
}

void TestReplyCheckSummary::imapServer()
{
    QFETCH(QString, smtpHost);
    QFETCH(ConnectionSecurity, security);
    QFETCH(QString, imapHost);
    QFETCH(int, port);
    // The host depends on the SMTP name alone and the port on the security alone, so each row
    // checks two independent functions.
    QCOMPARE(ReplyCheck::imapHostFor(smtpHost), imapHost);
    QCOMPARE(ReplyCheck::imapPortFor(security), port);
}

QTEST_GUILESS_MAIN(TestReplyCheckSummary)
#include "TestReplyCheckSummary.moc"
