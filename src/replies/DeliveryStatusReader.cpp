// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryStatusReader.h"

#include "DeliveryStatusGroups.h"
#include "ReceivedMessage.h"

#include <QCoreApplication>

#include <gmime/gmime.h>

using namespace Qt::StringLiterals;

namespace DeliveryStatusReader {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DeliveryStatusReader", text);
}

// "rfc822; anna@example.ru" or "dns; mx.example.ru": the value after the
// type, without angle brackets some servers put around an address.
QString typedValue(const QString &field)
{
    // Splits at the first semicolon alone: "smtp; 550 5.1.1; no such user" keeps "550 5.1.1; no
    // such user". A field without a type is taken whole.
    const qsizetype semicolon = field.indexOf(u';');
    QString value = (semicolon < 0 ? field : field.mid(semicolon + 1)).trimmed();
    if (value.startsWith(u'<') && value.endsWith(u'>'))
        value = value.mid(1, value.size() - 2).trimmed();
    return value;
}

// The server's reply, kept in one reasonable length for a report line.
QString diagnosticText(const QString &field)
{
    constexpr qsizetype MaxLength = 1000;
    QString text = typedValue(field);
    // A cut text is 1001 characters long, the ellipsis included.
    if (text.size() > MaxLength)
        text = text.left(MaxLength) + u'…';
    return text;
}

// How much of a field that makes no sense the problem repeats.
constexpr qsizetype FieldEcho = 60;

// Turns one recipient's group into a status. On false, problem holds the reason for the user and
// status may be half filled; read() then gives up the whole report and does not use it.
bool readRecipient(const QHash<QString, QString> &fields, RecipientStatus *status, QString *problem)
{
    status->finalRecipient = typedValue(fields.value(u"final-recipient"_s));
    if (!RecipientStatus::looksLikeAddress(status->finalRecipient)) {
        *problem = tr("в отчёте нет понятного адреса получателя");
        return false;
    }
    const QString original = typedValue(fields.value(u"original-recipient"_s));
    // An original recipient that does not look like an address is left empty and does not fail the
    // group: the final recipient is the one that has to be readable.
    status->originalRecipient = RecipientStatus::looksLikeAddress(original) ? original : QString();
    const auto action = RecipientStatus::actionFrom(fields.value(u"action"_s));
    status->status = RecipientStatus::statusFrom(fields.value(u"status"_s));
    // The outcome depends on action and status code together. It can be set only if action is,
    // which is what allows *action to be read below.
    const auto outcome = action ? RecipientStatus::outcomeOf(*action, status->status) : std::nullopt;
    // The message repeats the raw fields, shortened, so the user can see what was not understood.
    // They go in with one arg() call, so a "%2" inside a field is not taken for a placeholder.
    if (!outcome) {
        *problem = tr("для адреса %1 в отчёте нет понятного действия и кода (Action «%2», Status «%3»)")
                       .arg(status->finalRecipient, fields.value(u"action"_s).left(FieldEcho),
                           fields.value(u"status"_s).left(FieldEcho));
        return false;
    }
    status->action = *action;
    status->outcome = *outcome;
    status->diagnostic = diagnosticText(fields.value(u"diagnostic-code"_s));
    return true;
}

// A report counts as a whole or not at all: recipients read before the fault are removed, so
// nobody acts on part of it. The format and the reporting server, if already found, stay.
void unrecognised(BounceReport *bounce, const QString &problem)
{
    bounce->kind = BounceReport::Kind::Unrecognised;
    bounce->recipients.clear();
    bounce->problem = problem;
}

} // namespace

// Finds the status part and the returned letter, splits the status into groups and reads each
// recipient. The first thing that cannot be read ends the work through unrecognised().
void read(GMimeObject *report, BounceReport *bounce)
{
    bounce->format = BounceReport::Format::DeliveryStatus;
    // Relies on the caller having checked that report is a multipart, as BounceReader::read()
    // does.
    GMimeMultipart *parts = GMIME_MULTIPART(report);
    GMimeObject *statusPart = nullptr;
    GMimeObject *returned = nullptr;
    for (int i = 0; i < g_mime_multipart_get_count(parts); ++i) {
        GMimeObject *part = g_mime_multipart_get_part(parts, i);
        const QString type = ReceivedMessage::contentType(part);
        if (type == u"message/delivery-status"_s || type == u"message/global-delivery-status"_s) {
            // Two status parts could say different things: not read.
            if (statusPart)
                return unrecognised(bounce, tr("в отчёте две части с состоянием доставки"));
            statusPart = part;
        } else if (statusPart && !returned) {
            returned = part;
        }
    }
    if (!statusPart)
        return unrecognised(bounce, tr("в отчёте нет части с состоянием доставки"));

    QList<QHash<QString, QString>> groups;
    if (!DeliveryStatusGroups::read(ReceivedMessage::content(statusPart), &groups))
        return unrecognised(bounce, tr("часть с состоянием доставки не читается"));
    for (const QHash<QString, QString> &group : std::as_const(groups)) {
        // The group about the message is told by its lack of a Final-Recipient and not by its
        // place in the list.
        if (!group.contains(u"final-recipient"_s)) {
            // A recipient's block without its address: which one failed
            // cannot be told.
            if (group.contains(u"action"_s) || group.contains(u"status"_s))
                return unrecognised(bounce, tr("в отчёте нет понятного адреса получателя"));
            // If several such groups name a server, the first name is kept.
            if (bounce->reportingMta.isEmpty())
                bounce->reportingMta = typedValue(group.value(u"reporting-mta"_s));
            continue;
        }
        RecipientStatus status;
        QString problem;
        // One unreadable recipient spoils the report, even if others before it were read.
        if (!readRecipient(group, &status, &problem))
            return unrecognised(bounce, problem);
        bounce->recipients.append(status);
    }
    // A status part with just the message's own group gets here; a recognised report must name at
    // least one recipient.
    if (bounce->recipients.isEmpty())
        return unrecognised(bounce, tr("в отчёте не назван ни один получатель"));
    bounce->originalMessageId = ReceivedMessage::embeddedMessageId(returned);
    // Set last, after every group has been read.
    bounce->kind = BounceReport::Kind::Recognised;
}

} // namespace DeliveryStatusReader
