// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunIdentity.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The letters earlier runs handed to a server through one account, read
// back from their journals, for a limit of letters per day that holds
// across runs: a second mailing on the same day counts against the same
// limit as the first.
class RecentSends
{
public:
    // When each letter the journals in folder record as sent (or possibly
    // sent) at or after since went out through the same server and login as
    // identity (the sender's address where there is no login), oldest first.
    static QList<QDateTime> since(const QString &folder, const RunIdentity &identity, const QDateTime &since);
};
