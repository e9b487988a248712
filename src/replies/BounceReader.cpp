// SPDX-License-Identifier: GPL-3.0-or-later
#include "BounceReader.h"

#include "DeliveryStatusReader.h"
#include "EximBounceReader.h"
#include "QmailBounceReader.h"
#include "ReceivedMessage.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gmime/gmime.h>

using namespace Qt::StringLiterals;

namespace BounceReader {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BounceReader", text);
}

// Subjects mail servers give their failure and delay notices.
bool reportSubject(const QString &subject)
{
    // Found anywhere in the subject, in either case: "non.?delivery" fits "Non-Delivery" as well
    // as "nondelivery", and the stem "недостав" covers its various endings. A match is a hint for
    // read() and never makes a report recognised by itself.
    static const QRegularExpression words(
        u"undeliver|undelivered|returned mail|returned to sender|delivery status notification|"
        "delivery failure|delivery has failed|failure notice|mail delivery failed|delivery delayed|"
        "delayed mail|non.?delivery|недостав|не доставлен|не удалось доставить|не может быть доставлен|"
        "ошибка доставки|возврат письма"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return words.match(subject).hasMatch();
}

// The text a plain notice is written in: the message's own text part, or
// the first part of a mixed one.
QString plainText(GMimeObject *body)
{
    // Looks one level deep and at the first part alone, so text in later parts, such as a footer,
    // does not reach the readers.
    if (body && GMIME_IS_MULTIPART(body) && ReceivedMessage::contentType(body) == u"multipart/mixed"_s
        && g_mime_multipart_get_count(GMIME_MULTIPART(body)) > 0)
        body = g_mime_multipart_get_part(GMIME_MULTIPART(body), 0);
    if (ReceivedMessage::contentType(body) != u"text/plain"_s)
        return {};
    QString text = ReceivedMessage::text(body);
    // The plain-text readers get lines that end in "\n" alone, whatever the message used.
    text.remove(u'\r');
    return text;
}

} // namespace

// Tries the structured report first and plain notices second; the sender and subject are consulted
// for what remains. Each exit leaves bounce with the kind reached so far, which is NotAReport
// unless something set it.
BounceReport read(QByteArrayView bytes)
{
    BounceReport bounce;
    const ReceivedMessage message(bytes);
    if (!message.isValid())
        return bounce;
    // Filled in before the kind is known, so that an unrecognised report can still be shown with
    // its date, subject and sender.
    bounce.messageId = message.messageId();
    bounce.date = message.date();
    bounce.subject = message.header("Subject");
    bounce.from = message.fromAddresses().value(0);

    GMimeObject *body = message.body();
    const QString type = ReceivedMessage::contentType(body);
    const bool looksLikeReport = message.isFromMailSystem() || reportSubject(bounce.subject);
    // The type comes from the header, the macro checks the object GMime built. Both must hold,
    // because DeliveryStatusReader casts the body to a multipart without a check of its own.
    if (type == u"multipart/report"_s && GMIME_IS_MULTIPART(body)) {
        const QString reportType = ReceivedMessage::contentTypeParameter(body, "report-type").toLower();
        // The reader's verdict is final: a delivery-status report it cannot read is not tried
        // again as plain text.
        if (reportType == u"delivery-status"_s || reportType == u"global-delivery-status"_s) {
            DeliveryStatusReader::read(body, &bounce);
            return bounce;
        }
        // A read receipt says the letter arrived; nothing to do about it.
        if (reportType == u"disposition-notification"_s && !looksLikeReport)
            return bounce;
        bounce.kind = BounceReport::Kind::Unrecognised;
        bounce.problem = tr("отчёт вида «%1», а не о доставке").arg(reportType.left(60));
        return bounce;
    }

    const QString text = plainText(body);
    // Exim's reader is asked only if qmail's has turned the text down.
    if (QmailBounceReader::read(text, &bounce) || EximBounceReader::read(text, &bounce))
        return bounce;
    // Reached when no reader could make sense of the message: the hint then decides between
    // listing it for the user and leaving it as NotAReport.
    if (looksLikeReport) {
        bounce.kind = BounceReport::Kind::Unrecognised;
        bounce.problem = tr("похоже на уведомление о недоставке, но его вид неизвестен");
    }
    return bounce;
}

} // namespace BounceReader
