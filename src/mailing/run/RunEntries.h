// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DuplicateAddresses;
class RecipientList;
class RetryQueue;

// The entries of a run in the order their turns come: those whose turn came
// but that wait (for the pace, a certificate answer, a renewed login) first,
// then the entries checked at Start in list order, then the retries.
class RunEntries
{
    Q_DECLARE_TR_FUNCTIONS(RunEntries)
public:
    // Why an entry takes no turn, and what it ends with.
    struct PassOver
    {
        EntryResult result;
        QString reason;
    };

    explicit RunEntries(const RecipientList &recipients);

    // The entries checked now are the run's, numbered in list order.
    void fill();
    const QList<RunEntry> &checked() const { return m_checked; }
    // The list still holds the entry at its row: it may have gone from the
    // list, or been changed, while the run went on.
    bool stillListed(const RunEntry &entry) const;

    // An entry to go ahead of the others, or after those already waiting.
    void putFirst(const RunEntry &entry) { m_waiting.prepend(entry); }
    void putBack(const RunEntry &entry) { m_waiting.append(entry); }
    // The entry first in line among those waiting, or none.
    const RunEntry *firstWaiting() const { return m_waiting.isEmpty() ? nullptr : &m_waiting.first(); }
    // The next entry whose turn comes; entries unchecked or gone meanwhile
    // are passed over.
    std::optional<RunEntry> next(RetryQueue &retries);
    // Why an address is not to be written to («постоянный возврат с
    // 18.12.2026»); empty when nothing stands against it.
    using Suppressed = std::function<QString(const QString &address)>;

    // An entry whose address cannot be sent to, that an earlier entry has
    // (claimed in duplicates), or that suppressed names, is passed over.
    static std::optional<PassOver> passOver(
        const RunEntry &entry, DuplicateAddresses &duplicates, const Suppressed &suppressed = {});

    // The run ends: the entries waiting, and those checked at Start that the
    // walk has not reached and are still checked.
    QList<RunEntry> takeWaiting();
    QList<RunEntry> takeUnvisited();

private:
    const RecipientList &m_recipients;
    QList<RunEntry> m_checked;
    qsizetype m_next = 0;
    QList<RunEntry> m_waiting;
};
