// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SuppressionEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The addresses not to write to, in memory (SuppressionFile keeps them).
// Addresses are one mailbox as everywhere in the program
// (AddressUtils::mailboxKey): letter case and the domain's script do not
// count.
//
// A temporary failure is only recorded. It suppresses once the failures of
// an address were seen on at least three occasions each at least 24 hours
// after the one before, the first and the last at least 72 hours apart: a
// mailbox that is full or a server that is down for an afternoon is not
// struck out, one that has refused for three days is. That adds an entry of
// its own (RepeatedTemporaryBounce), dated at the failure that completed it.
class SuppressionList
{
public:
    static constexpr int RepeatedFailures = 3;
    static constexpr qint64 RepeatGapSeconds = 24 * 3600;
    static constexpr qint64 RepeatSpanSeconds = 72 * 3600;

    // False when nothing changed: the address is no address or has no date,
    // the same report was already counted (same address, reason and
    // source), or the address is suppressed already (its first reason
    // stays).
    bool add(const SuppressionEntry &entry);
    // Takes every entry of the address out, temporary failures included.
    // The number of entries taken out.
    qsizetype remove(const QString &address);

    // The entry that suppresses the address, if one does.
    std::optional<SuppressionEntry> find(const QString &address) const;
    bool isSuppressed(const QString &address) const { return find(address).has_value(); }
    // The temporary failures recorded for the address, oldest first.
    QList<SuppressionEntry> temporaryBounces(const QString &address) const;

    // Every entry in the order added.
    const QList<SuppressionEntry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    QList<SuppressionEntry> temporaryBouncesOf(const QString &key) const;
    bool failuresRepeat(const QString &key) const;
    void append(const QString &key, const SuppressionEntry &entry);
    void rebuildIndex();

    QList<SuppressionEntry> m_entries;
    // Each address's mailbox key: the indexes of its entries, and of the
    // one that suppresses it. A list of tens of thousands loads and is
    // asked in time that grows with its length, not its square.
    QHash<QString, QList<qsizetype>> m_byKey;
    QHash<QString, qsizetype> m_suppressing;
};
