// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplySuppression.h"

namespace ReplySuppression {

// Turns a recognised bounce report or an unsubscribe request into entries for the suppression
// list. entriesFor() maps each recipient's outcome to a reason and can return an empty list, while
// entryFor() gives exactly one entry. Both prefer a valid arrival time to the message's own date
// and record its ID as the source.
QList<SuppressionEntry> entriesFor(const BounceReport &report, const QDateTime &arrived)
{
    QList<SuppressionEntry> entries;
    if (report.kind != BounceReport::Kind::Recognised)
        return entries;
    const QDateTime date = arrived.isValid() ? arrived : report.date;
    for (const RecipientStatus &recipient : report.recipients) {
        SuppressionEntry entry;
        switch (recipient.outcome) {
        case RecipientStatus::Outcome::PermanentFailure:
            entry.reason = SuppressionEntry::Reason::PermanentBounce;
            break;
        case RecipientStatus::Outcome::TemporaryFailure:
            entry.reason = SuppressionEntry::Reason::TemporaryBounce;
            break;
        case RecipientStatus::Outcome::Delivered:
            // Inside the switch this continues the recipient loop, so a delivered address is
            // skipped before any entry is filled in or appended.
            continue;
        }
        entry.address
            = recipient.originalRecipient.isEmpty() ? recipient.finalRecipient : recipient.originalRecipient;
        entry.date = date;
        entry.source = report.messageId;
        entries.append(entry);
    }
    return entries;
}

SuppressionEntry entryFor(const UnsubscribeRequest &request, const QDateTime &arrived)
{
    return { request.address, SuppressionEntry::Reason::Unsubscribed,
        arrived.isValid() ? arrived : request.date, request.messageId };
}

} // namespace ReplySuppression
