// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnsubscribeReader.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets Qt Test keep the enum in a data column and fetch it again. The macro has to stand at global
// scope, outside the unnamed namespace, and before the first use of the type.
Q_DECLARE_METATYPE(UnsubscribeRequest::Sign)

namespace {

// The address the letters go out from, given to the reader so that it can tell ordinary replies
// from mail to a separate unsubscribe mailbox.
const QString Sender = u"news@example.ru"_s;

// The headers passed in must end with a newline, or Message-ID would run into the last of them.
// The empty line added here closes the header block, so callers cannot add a body of their own.
QByteArray message(const QByteArray &headers)
{
    return headers + "Message-ID: <req-1@example.net>\nDate: Fri, 18 Dec 2026 12:00:00 +0300\n\nPlease.\n";
}

} // namespace

// Requests to get no more letters: by the List-Unsubscribe mailbox the
// letters named, or by the subject.
class TestUnsubscribeReader : public QObject
{
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("listUnsubscribe");
        QTest::addColumn<QByteArray>("message");
        // Empty: no request.
        QTest::addColumn<QString>("address");
        // Compared only when a request is expected. The rows with an empty address carry Subject
        // just to fill the column.
        QTest::addColumn<UnsubscribeRequest::Sign>("sign");

        using S = UnsubscribeRequest::Sign;
        const QString mailbox = u"unsubscribe@example.ru"_s;
        QTest::newRow("to the unsubscribe mailbox, any subject")
            << mailbox << message("From: Anna <anna@example.net>\nTo: unsubscribe@example.ru\nSubject: Hi\n")
            << u"anna@example.net"_s << S::UnsubscribeMailbox;
        // The reader is given no list of recipients, so it cannot refuse a stranger; the request
        // is reported all the same.
        QTest::newRow("from an address the list may not hold")
            << mailbox << message("From: stranger@elsewhere.example\nTo: unsubscribe@example.ru\n")
            << u"stranger@elsewhere.example"_s << S::UnsubscribeMailbox;
        QTest::newRow("the mailbox in other letter case, in Cc")
            << u"mailto:Unsubscribe@EXAMPLE.ru"_s
            << message("From: anna@example.net\nTo: someone@example.net\nCc: UNSUBSCRIBE@Example.RU\n")
            << u"anna@example.net"_s << S::UnsubscribeMailbox;
        // The To header is an empty group and names nobody. Delivered-To is the only place where
        // the mailbox can be found.
        QTest::newRow("the mailbox in Bcc, named by the receiving server")
            << mailbox
            << message("Delivered-To: unsubscribe@example.ru\nFrom: anna@example.net\nTo: undisclosed:;\n")
            << u"anna@example.net"_s << S::UnsubscribeMailbox;
        QTest::newRow("subject unsubscribe, trimmed, any case")
            << mailbox << message("From: anna@example.net\nTo: news@example.ru\nSubject:   UnSubscribe  \n")
            << u"anna@example.net"_s << S::Subject;
        // The subject has to be decoded from its MIME form before it is compared, as the raw
        // header does not contain the word.
        QTest::newRow("subject отписаться as an encoded word")
            << QString()
            << message("From: anna@example.net\nTo: news@example.ru\n"
                       "Subject: =?UTF-8?B?0J7RgtC/0LjRgdCw0YLRjNGB0Y8=?=\n")
            << u"anna@example.net"_s << S::Subject;
        // The %20 must become a space first, which gives "Stop letters"; that then matches the
        // subject without regard to case. The message goes to the sender's address, so the mailbox
        // plays no part.
        QTest::newRow("the subject a mailto: URL asks for")
            << u"mailto:unsubscribe@example.ru?subject=Stop%20letters"_s
            << message("From: anna@example.net\nTo: news@example.ru\nSubject: stop letters\n")
            << u"anna@example.net"_s << S::Subject;
        // A web address names no mailbox, which leaves the subject as the only sign. Ignoring case
        // must work for Cyrillic letters too.
        QTest::newRow("an https address, subject only")
            << u"https://example.ru/unsubscribe?id=7"_s
            << message("From: anna@example.net\nTo: news@example.ru\nSubject: ОТПИСАТЬСЯ\n")
            << u"anna@example.net"_s << S::Subject;

        // The whole subject has to match. Looking for the word anywhere in it would take people
        // off the list for merely writing about it.
        QTest::newRow("a reply about unsubscribing is no request")
            << mailbox << message("From: anna@example.net\nTo: news@example.ru\nSubject: Re: unsubscribe\n")
            << QString() << S::Subject;
        QTest::newRow("an ordinary reply to the sender")
            << mailbox << message("From: anna@example.net\nTo: news@example.ru\nSubject: Thanks\n")
            << QString() << S::Subject;
        // The mailbox equals Sender apart from letter case. If it counted, each ordinary reply
        // would be read as a request to unsubscribe.
        QTest::newRow("the unsubscribe mailbox is the sender's own")
            << u"News@Example.ru"_s
            << message("From: anna@example.net\nTo: news@example.ru\nSubject: Thanks\n") << QString()
            << S::Subject;
        // Both signs are present, the mailbox and the subject, and the Auto-Submitted header still
        // outweighs them: no person asked.
        QTest::newRow("an automatic reply to the unsubscribe mailbox")
            << mailbox
            << message("From: anna@example.net\nTo: unsubscribe@example.ru\nAuto-Submitted: auto-replied\n"
                       "Subject: unsubscribe\n")
            << QString() << S::Subject;
        // Built without message(), because the report needs MIME parts after the headers. The word
        // in the text part is there to show that the body does not turn a report into a request.
        QTest::newRow("a delivery report to the unsubscribe mailbox")
            << mailbox
            << QByteArray(
                   "From: MAILER-DAEMON@mx.example.net\nTo: unsubscribe@example.ru\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
                   "--B\nContent-Type: text/plain\n\nunsubscribe\n--B--\n")
            << QString() << S::Subject;
        // This one has neither a report type nor Auto-Submitted, so it can be known only by its
        // sender and subject.
        QTest::newRow("a plain failure notice to the unsubscribe mailbox")
            << mailbox
            << message("From: MAILER-DAEMON@mail.example.com\nTo: unsubscribe@example.ru\nSubject: failure "
                       "notice\n")
            << QString() << S::Subject;
        QTest::newRow("two senders: whose request cannot be told")
            << mailbox << message("From: anna@example.net, boris@example.net\nTo: unsubscribe@example.ru\n")
            << QString() << S::Subject;
        // The mailbox and the subject both fit, but From holds only a name, so there is no address
        // to take off the list.
        QTest::newRow("a sender without an address")
            << mailbox << message("From: Anna\nTo: unsubscribe@example.ru\nSubject: unsubscribe\n")
            << QString() << S::Subject;
    }
    void read()
    {
        QFETCH(QString, listUnsubscribe);
        QFETCH(QByteArray, message);
        QFETCH(QString, address);
        QFETCH(UnsubscribeRequest::Sign, sign);

        const UnsubscribeReader reader(listUnsubscribe, Sender);
        const std::optional<UnsubscribeRequest> request = reader.read(message);
        // Whether a request is expected follows from the address column. The return below then
        // keeps the rows without one from dereferencing an empty optional.
        QCOMPARE(request.has_value(), !address.isEmpty());
        if (!request)
            return;
        QCOMPARE(request->address, address);
        QCOMPARE(request->sign, sign);
        // The identifier comes without the angle brackets it has in the header.
        QCOMPARE(request->messageId, u"req-1@example.net"_s);
        // The message says 12:00 at +0300, which is 09:00 UTC.
        QCOMPARE(request->date, QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC));
    }
};

QTEST_GUILESS_MAIN(TestUnsubscribeReader)
#include "TestUnsubscribeReader.moc"
