// SPDX-License-Identifier: GPL-3.0-or-later
#include "BounceReader.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Checks how BounceReader turns the raw bytes of a message into a BounceReport. Messages come
// either from files, read by a helper that stops the program when one is missing, or as bytes put
// together in the data functions. Clear reports must give the outcome for each recipient,
// flattened to one line of text so that whole lists can be compared. Reports that are unclear must
// come out as Unrecognised with no recipients, and ordinary mail as NotAReport. The last tests
// cover the cleaning of the server's text and the search for a status code in it.
QByteArray fixture(const QString &name)
{
    QFile file(QFINDTESTDATA(u"data/"_s + name));
    // An empty result would not do for a missing file: the reader takes empty input for
    // NotAReport, and the mistake would look like a result.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QString outcomeName(RecipientStatus::Outcome outcome)
{
    // Without a default label the compiler can warn when the enum gains a value that has no name
    // here. The return after the switch covers a value outside the enum.
    switch (outcome) {
    case RecipientStatus::Outcome::PermanentFailure:
        return u"permanent"_s;
    case RecipientStatus::Outcome::TemporaryFailure:
        return u"temporary"_s;
    case RecipientStatus::Outcome::Delivered:
        return u"delivered"_s;
    }
    return {};
}

// Kept apart from outcomeName() because the action is what the server did and the outcome is what
// that means for the address: "failed" goes with "permanent", "delayed" with "temporary".
QString actionName(RecipientStatus::Action action)
{
    switch (action) {
    case RecipientStatus::Action::Failed:
        return u"failed"_s;
    case RecipientStatus::Action::Delayed:
        return u"delayed"_s;
    case RecipientStatus::Action::Delivered:
        return u"delivered"_s;
    case RecipientStatus::Action::Relayed:
        return u"relayed"_s;
    case RecipientStatus::Action::Expanded:
        return u"expanded"_s;
    }
    return {};
}

// "address original action status outcome", one per recipient.
QStringList described(const QList<RecipientStatus> &recipients)
{
    QStringList lines;
    for (const RecipientStatus &r : recipients) {
        lines.append(
            QStringList { r.finalRecipient, r.originalRecipient.isEmpty() ? u"-"_s : r.originalRecipient,
                actionName(r.action), r.status.isEmpty() ? u"-"_s : r.status, outcomeName(r.outcome) }
                .join(u' '));
    }
    return lines;
}

} // namespace

// Delivery reports as mail servers write them, read for each recipient; what
// cannot be read reliably is said to be so.
class TestBounceReader : public QObject
{
    Q_OBJECT

private slots:
    void readsReports_data()
    {
        // The format is passed as an int, and readsReports() casts the report's own value to
        // match. The diagnostic belongs to the first recipient alone.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("reportingMta");
        QTest::addColumn<QString>("originalMessageId");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("diagnostic");

        using F = BounceReport::Format;
        // The two addresses differ only in case, and the comparison is exact, so each must be kept
        // in its own spelling.
        QTest::newRow("Postfix, the whole letter returned")
            << u"postfix-unknown-user.eml"_s << int(F::DeliveryStatus) << u"mx.example.org"_s
            << u"3f9c1a7e5b2d4c60a1b2c3d4e5f60718@example.ru"_s
            << QStringList { u"nobody@example.org Nobody@Example.org failed 5.1.1 permanent"_s }
            << u"550 5.1.1 <nobody@example.org>: Recipient address rejected: User unknown in local "
               "recipient table"_s;
        // The detail must be read whole: cut after one digit, 5.1.10 would turn into 5.1.1,
        // another code.
        QTest::newRow("Exchange, headers returned, a status detail of two digits")
            << u"exchange-recipient-not-found.eml"_s << int(F::DeliveryStatus) << u"EXCH01.corp.example.com"_s
            << u"7d2e4f60a1b2c3d4e5f607183f9c1a7e@example.ru"_s
            << QStringList { u"ghost@corp.example.com ghost@corp.example.com failed 5.1.10 permanent"_s }
            << u"550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"_s;
        // Outcomes belong to recipients and not to the report: one address failed for good while
        // the other is still being tried. The second has no original address, hence the "-".
        QTest::newRow("Sendmail, a failure and a delay in one report")
            << u"sendmail-two-recipients.eml"_s << int(F::DeliveryStatus) << u"relay.example.net"_s
            << u"e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b3@example.ru"_s
            << QStringList { u"anna@example.net Anna@Example.NET failed 5.1.1 permanent"_s,
                   u"boris@slow.example.net - delayed 4.4.1 temporary"_s }
            << u"550 5.1.1 <anna@example.net>... User unknown"_s;
        // The status expected is 5.1.1 although the diagnostic says 5.7.1: a code within the text
        // does not replace the recipient's status.
        QTest::newRow("Yandex, Russian text in base64")
            << u"yandex-no-mailbox-ru.eml"_s << int(F::DeliveryStatus)
            << u"mail-nwsmtp-mxfront-production-1.yandex.example"_s
            << u"a1b2c3d4e5f607183f9c1a7e5b2d4c60@example.ru"_s
            << QStringList { u"ivan.petrov@yandex.example - failed 5.1.1 permanent"_s }
            << u"550 5.7.1 No such user!"_s;
        QTest::newRow("Mail.ru, a delay")
            << u"mailru-delayed-ru.eml"_s << int(F::DeliveryStatus) << u"smtp33.i.mail.example"_s
            << u"c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9@example.ru"_s
            << QStringList { u"olga@mail.example - delayed 4.2.2 temporary"_s }
            << u"452 4.2.2 Mailbox is full"_s;
        // The address and the server's name are expected in Cyrillic, not in the xn-- form.
        QTest::newRow("UTF-8 form (RFC 6533), an address in Cyrillic")
            << u"global-utf8-address.eml"_s << int(F::DeliveryStatus) << u"mx.пример.рф"_s
            << u"f0e1d2c3b4a5968778695a4b3c2d1e0f@example.ru"_s
            << QStringList { u"пётр@пример.рф Пётр@пример.рф failed 5.1.1 permanent"_s }
            << u"550 5.1.1 Ящик «пётр» не найден"_s;
        // A qmail block without a code still counts as a permanent failure, with an empty status.
        // The first block's code must not spill over to the second.
        QTest::newRow("qmail, a code in one block and none in the other")
            << u"qmail-two-addresses.eml"_s << int(F::Qmail) << u"mail.example.com"_s
            << u"0718e5f6a1b2c3d43f9c1a7e5b2d4c60@example.ru"_s
            << QStringList { u"petr@example.com - failed 5.1.1 permanent"_s,
                   u"maria@example.com - failed - permanent"_s }
            << u"Sorry, no mailbox here by that name. (#5.1.1)"_s;
        // The expected name of the reporting server is empty for this format, and the test takes
        // that as a normal result and not as a problem.
        QTest::newRow("Exim, plain failure notice")
            << u"exim-failed.eml"_s << int(F::Exim) << QString()
            << u"5b2d4c60a1b2c3d43f9c1a7ee5f60718@example.ru"_s
            << QStringList { u"gone@example.info - failed 5.1.1 permanent"_s }
            << u"host mail.example.info [192.0.2.77] SMTP error from remote mail server after RCPT "
               "TO:<gone@example.info>: 550 5.1.1 <gone@example.info>: Recipient address rejected: User "
               "unknown"_s;
        // The original message's id is empty as well, and the report is still Recognised.
        QTest::newRow("Exim, delay warning")
            << u"exim-delayed.eml"_s << int(F::Exim) << QString() << QString()
            << QStringList { u"busy@example.info - delayed 4.7.1 temporary"_s }
            << u"host mail.example.info [192.0.2.77] Delay reason: SMTP error from remote mail server after "
               "RCPT TO:<busy@example.info>: 451 4.7.1 Greylisted, please try again later"_s;
    }
    void readsReports()
    {
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(QString, reportingMta);
        QFETCH(QString, originalMessageId);
        QFETCH(QStringList, recipients);
        QFETCH(QString, diagnostic);

        const BounceReport report = BounceReader::read(fixture(file));
        // The problem comes first because QCOMPARE leaves the test at the first mismatch: a report
        // that was not read then shows the reader's own reason.
        QCOMPARE(report.problem, QString());
        QCOMPARE(report.kind, BounceReport::Kind::Recognised);
        QCOMPARE(int(report.format), format);
        QCOMPARE(report.reportingMta, reportingMta);
        QCOMPARE(report.originalMessageId, originalMessageId);
        QCOMPARE(described(report.recipients), recipients);
        // first() needs a list that is not empty. The comparison above ensures it, since every row
        // names at least one recipient.
        QCOMPARE(report.recipients.first().diagnostic, diagnostic);
        QVERIFY(!report.messageId.isEmpty());
        QVERIFY(report.date.isValid());
    }

    void reportHeadersAreDecoded()
    {
        const BounceReport report = BounceReader::read(fixture(u"yandex-no-mailbox-ru.eml"_s));
        QCOMPARE(report.subject, u"Недоставленное сообщение"_s);
        QCOMPARE(report.messageId, u"1766039500.771234@mail-nwsmtp-mxback-production-1.yandex.example"_s);
        // QDateTime compares moments in time, so the report's date may be held in another zone and
        // still be equal.
        QCOMPARE(report.date, QDateTime(QDate(2026, 12, 18), QTime(6, 31, 40), Qt::UTC));
    }

    void unclearReportsAreUnrecognised_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("status part without Status") << u"dsn-without-status.eml"_s;
        // The action and the code contradict each other, and the reader must not pick one of them.
        QTest::newRow("failed with a success code") << u"dsn-failed-with-success-code.eml"_s;
        QTest::newRow("MAILER-DAEMON in words of its own") << u"mailer-daemon-free-text.eml"_s;
    }
    void unclearReportsAreUnrecognised()
    {
        QFETCH(QString, file);
        const BounceReport report = BounceReader::read(fixture(file));
        // Unrecognised differs from NotAReport: the message is treated as a report, but no
        // recipient's fate is taken from it. The problem says why, and the message id is still
        // there to identify it.
        QCOMPARE(report.kind, BounceReport::Kind::Unrecognised);
        QVERIFY(report.recipients.isEmpty());
        QVERIFY(!report.problem.isEmpty());
        QVERIFY(!report.messageId.isEmpty());
    }

    void inlineReports_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("kind");

        // The blank line after Reporting-MTA closes the group about the whole message, so whatever
        // a row appends starts the first recipient's group. The row also has to close the boundary
        // B itself.
        const QByteArray head = "From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered\n"
                                "Message-ID: <r@mx>\nMIME-Version: 1.0\n"
                                "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
                                "--B\nContent-Type: text/plain\n\nSorry.\n--B\n"
                                "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx\n\n";
        using K = BounceReport::Kind;
        // Each part would be readable on its own, but a report with two of them is refused as a
        // whole.
        QTest::newRow("two status parts") << head
                + "Final-Recipient: rfc822; a@b.ru\nAction: failed\nStatus: 5.1.1\n\n--B\n"
                  "Content-Type: message/delivery-status\n\nFinal-Recipient: rfc822; c@d.ru\n"
                  "Action: delivered\nStatus: 2.0.0\n\n--B--\n"
                                          << int(K::Unrecognised);
        // Taking either the first or the last address would be a guess about who failed.
        QTest::newRow("a field named twice in a group") << head
                + "Final-Recipient: rfc822; a@b.ru\nFinal-Recipient: rfc822; c@d.ru\nAction: failed\n"
                  "Status: 5.1.1\n\n--B--\n" << int(K::Unrecognised);
        QTest::newRow("no recipient group") << head + "--B--\n" << int(K::Unrecognised);
        // The first recipient is complete, yet the broken second group spoils the whole report:
        // inlineReports() expects no recipients at all, not just the good one.
        QTest::newRow("a recipient's block without its address") << head
                + "Final-Recipient: rfc822; a@b.ru\nAction: failed\nStatus: 5.1.1\n\n"
                  "Original-Recipient: rfc822; c@d.ru\nAction: failed\nStatus: 5.1.1\n\n--B--\n"
                                                                 << int(K::Unrecognised);
        QTest::newRow("a recipient that is no address")
            << head + "Final-Recipient: rfc822; <script>@x\nAction: failed\nStatus: 5.1.1\n\n--B--\n"
            << int(K::Unrecognised);
        QTest::newRow("a recipient with an invisible character") << head
                + "Final-Recipient: rfc822; anna\xe2\x80\x8b@example.ru\nAction: failed\nStatus: "
                  "5.1.1\n\n--B--\n" << int(K::Unrecognised);
        QTest::newRow("an unknown action")
            << head + "Final-Recipient: rfc822; a@b.ru\nAction: bounced\nStatus: 5.1.1\n\n--B--\n"
            << int(K::Unrecognised);
        // 550 is an SMTP reply code. A status has three numbers with dots between them, such as
        // 5.1.1.
        QTest::newRow("a status code out of form")
            << head + "Final-Recipient: rfc822; a@b.ru\nAction: failed\nStatus: 550\n\n--B--\n"
            << int(K::Unrecognised);
        // A delay means the server is still trying, which goes with class 4. Class 5 says the
        // failure is final, so the two do not fit together.
        QTest::newRow("a delay with a permanent code")
            << head + "Final-Recipient: rfc822; a@b.ru\nAction: delayed\nStatus: 5.1.1\n\n--B--\n"
            << int(K::Unrecognised);
        // It is a multipart/report, only of another type, so it is expected as Unrecognised and
        // not as NotAReport.
        QTest::newRow("a complaint report")
            << QByteArray("From: abuse@isp.example\nSubject: complaint\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/report; report-type=feedback-report; boundary=B\n\n"
                          "--B\nContent-Type: text/plain\n\nSpam.\n--B--\n")
            << int(K::Unrecognised);
        // The opening words are qmail's, but the text in angle brackets is no address, so there is
        // nobody to tie the failure to.
        QTest::newRow("qmail notice with a block it cannot name")
            << QByteArray("From: MAILER-DAEMON@q.example\nSubject: failure notice\n\n"
                          "Hi. This is the qmail-send program at q.example.\n"
                          "I'm afraid I wasn't able to deliver your message to the following addresses.\n\n"
                          "<not an address>:\nSorry.\n\n--- Below this line is a copy of the message.\n\n")
            << int(K::Unrecognised);
        QTest::newRow("Exim notice of a kind it does not know") << QByteArray(
            "From: Mailer-Daemon@e.example\nSubject: Mail delivery failed\n\n"
            "This message was created automatically by mail delivery software.\n\n"
            "Something else happened to your message.\n") << int(K::Unrecognised);
        // Recognised does not mean failed: a report of a delivery is read like the others and has
        // its recipient.
        QTest::newRow("a success report")
            << head + "Final-Recipient: rfc822; a@b.ru\nAction: delivered\nStatus: 2.0.0\n\n--B--\n"
            << int(K::Recognised);
        QTest::newRow("not a message at all") << QByteArray("\x01\x02 garbage") << int(K::NotAReport);
        QTest::newRow("empty") << QByteArray() << int(K::NotAReport);
    }
    void inlineReports()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, kind);
        const BounceReport report = BounceReader::read(message);
        QCOMPARE(int(report.kind), kind);
        // Recipients are present exactly when the report is Recognised, so code that goes by the
        // list alone never acts on a doubtful report.
        QCOMPARE(report.recipients.isEmpty(), report.kind != BounceReport::Kind::Recognised);
    }

    void ordinaryMessagesAreNoReports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("a person's reply mentioning a status") << u"ordinary-reply.eml"_s;
        // By its standard a read receipt is a multipart/report too, with the type
        // disposition-notification. It tells of reading and not of delivery, so it must not count
        // as a bounce.
        QTest::newRow("a read receipt") << u"read-receipt.eml"_s;
    }
    void ordinaryMessagesAreNoReports()
    {
        QFETCH(QString, file);
        const BounceReport report = BounceReader::read(fixture(file));
        QCOMPARE(report.kind, BounceReport::Kind::NotAReport);
        QVERIFY(report.recipients.isEmpty());
    }

    // The server's words reach the user's screen: no control characters or
    // marks that reorder the text, and no unbounded length.
    void diagnosticIsCleaned()
    {
        // The diagnostic holds an escape character, the bytes of U+202E, which turns the text's
        // direction, and a bell, followed by 3000 letters to exceed the length limit.
        const QByteArray message
            = "From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered\nMIME-Version: 1.0\n"
              "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
              "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx\n\n"
              "Final-Recipient: rfc822; a@b.ru\nAction: failed\nStatus: 5.1.1\n"
              "Diagnostic-Code: smtp; 550 \x1b[31mred\xe2\x80\xae evil\x07 "
            + QByteArray(3000, 'x') + "\n\n--B--\n";
        const BounceReport report = BounceReader::read(message);
        QCOMPARE(report.kind, BounceReport::Kind::Recognised);
        const QString diagnostic = report.recipients.first().diagnostic;
        // The "smtp;" in front is gone, and so are the three unwanted characters, but the plain
        // text around them stays: of the colour sequence only the escape is dropped and "[31m"
        // remains.
        QVERIFY(diagnostic.startsWith(u"550 [31mred evil xxx"_s));
        // The input has over 3000 characters, so it passes only if the text was cut.
        QVERIFY(diagnostic.size() <= 1001);
    }

    void statusCodeInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::newRow("after the reply code") << u"550 5.1.1 <a@b.ru>: unknown"_s << u"5.1.1"_s;
        QTest::newRow("qmail's form") << u"no mailbox here by that name. (#5.1.1)"_s << u"5.1.1"_s;
        QTest::newRow("a detail of three digits") << u"554 5.7.509 Access denied"_s << u"5.7.509"_s;
        // 5.1.1 is in there, but a digit and a dot come before it, so it is a piece of a longer
        // number.
        QTest::newRow("part of an IP address") << u"host [10.5.1.1] refused"_s << QString();
        // 4.96.1 has three numbers and starts with a valid class, so that shape alone is not
        // enough to accept it.
        QTest::newRow("a version number") << u"Exim 4.96.1 here"_s << QString();
        // A dot with no digit after it is punctuation and does not spoil the code before it.
        QTest::newRow("at the end of a sentence") << u"code 4.2.2."_s << u"4.2.2"_s;
        // Status codes have only the classes 2, 4 and 5.
        QTest::newRow("a class that is none") << u"3.1.1 what"_s << QString();
        QTest::newRow("none") << u"Mailbox unavailable"_s << QString();
    }
    void statusCodeInText()
    {
        QFETCH(QString, text);
        QFETCH(QString, status);
        // An empty string stands for no code found, which is what the rows with QString() expect.
        QCOMPARE(RecipientStatus::statusIn(text), status);
    }
};

QTEST_GUILESS_MAIN(TestBounceReader)
#include "TestBounceReader.moc"
