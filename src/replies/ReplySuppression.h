// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BounceReport.h"
#include "SuppressionEntry.h"
#include "UnsubscribeRequest.h"

#include <QDateTime>
#include <QList>

// What a report or a request that came back adds to the list of addresses
// not to write to.
namespace ReplySuppression {

// A permanent failure for each recipient that failed permanently, a
// temporary one for each that failed temporarily or is delayed; nothing for
// deliveries, and nothing from a report that is none or was not recognised.
// The address is the one the letter was sent to: the original recipient when
// the report names it (the final one may be where a forward led), else the
// final one. arrived: when the report reached the mailbox (the server's
// date, which the report's own Date header cannot misstate); the report's
// Date when not known. The source is the report's Message-ID.
QList<SuppressionEntry> entriesFor(const BounceReport &report, const QDateTime &arrived);

// An unsubscribe entry for the request's address.
SuppressionEntry entryFor(const UnsubscribeRequest &request, const QDateTime &arrived);

} // namespace ReplySuppression
