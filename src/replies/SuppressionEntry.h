// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One line of the list of addresses not to write to: the address, why,
// when, and where that came from (a report's Message-ID, or «вручную»).
struct SuppressionEntry
{
    enum class Reason {
        PermanentBounce,
        // One temporary failure: kept, but it suppresses nothing by itself.
        TemporaryBounce,
        // Temporary failures that went on for days (see SuppressionList).
        RepeatedTemporaryBounce,
        Unsubscribed,
        AddedByHand,
    };

    QString address;
    Reason reason = Reason::AddedByHand;
    QDateTime date;
    QString source;

    // Whether the entry keeps letters from the address.
    bool suppresses() const { return reason != Reason::TemporaryBounce; }

    // The word the file keeps for a reason ("bounce-permanent"), and back.
    static QString reasonKey(Reason reason);
    static std::optional<Reason> reasonFromKey(QStringView key);
    // What the reason means, for the user («постоянный возврат»).
    static QString reasonText(Reason reason);
    // The source of an entry the user added: «вручную».
    static QString byHandSource();
};
