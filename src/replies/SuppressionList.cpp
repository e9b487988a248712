// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressionList.h"

#include "AddressUtils.h"
#include "ReceivedMessage.h"
#include "RecipientStatus.h"

#include <algorithm>

bool SuppressionList::add(const SuppressionEntry &added)
{
    SuppressionEntry entry = added;
    entry.address = ReceivedMessage::cleaned(entry.address);
    entry.source = ReceivedMessage::cleaned(entry.source);
    if (!RecipientStatus::looksLikeAddress(entry.address) || !entry.date.isValid())
        return false;
    const QString key = AddressUtils::mailboxKey(entry.address);
    if (m_suppressing.contains(key))
        return false;
    // Reading the same mailbox twice finds the same reports again.
    const bool seen = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const SuppressionEntry &old) {
        return old.reason == entry.reason && old.source == entry.source
            && (!entry.source.isEmpty() || old.date == entry.date)
            && AddressUtils::mailboxKey(old.address) == key;
    });
    if (seen)
        return false;
    m_entries.append(entry);
    if (entry.suppresses()) {
        m_suppressing.insert(key, m_entries.size() - 1);
    } else if (failuresRepeat(key)) {
        SuppressionEntry repeated = entry;
        repeated.reason = SuppressionEntry::Reason::RepeatedTemporaryBounce;
        repeated.date = temporaryBounces(entry.address).last().date;
        m_entries.append(repeated);
        m_suppressing.insert(key, m_entries.size() - 1);
    }
    return true;
}

qsizetype SuppressionList::remove(const QString &address)
{
    const QString key = AddressUtils::mailboxKey(address);
    const qsizetype removed = m_entries.removeIf(
        [&](const SuppressionEntry &entry) { return AddressUtils::mailboxKey(entry.address) == key; });
    if (removed > 0)
        rebuildIndex();
    return removed;
}

std::optional<SuppressionEntry> SuppressionList::find(const QString &address) const
{
    const auto found = m_suppressing.constFind(AddressUtils::mailboxKey(address));
    if (found == m_suppressing.cend())
        return std::nullopt;
    return m_entries.at(*found);
}

QList<SuppressionEntry> SuppressionList::temporaryBounces(const QString &address) const
{
    const QString key = AddressUtils::mailboxKey(address);
    QList<SuppressionEntry> found;
    for (const SuppressionEntry &entry : m_entries) {
        if (entry.reason == SuppressionEntry::Reason::TemporaryBounce
            && AddressUtils::mailboxKey(entry.address) == key)
            found.append(entry);
    }
    std::stable_sort(found.begin(), found.end(),
        [](const SuppressionEntry &a, const SuppressionEntry &b) { return a.date < b.date; });
    return found;
}

bool SuppressionList::failuresRepeat(const QString &key) const
{
    QList<QDateTime> dates;
    for (const SuppressionEntry &entry : m_entries) {
        if (entry.reason == SuppressionEntry::Reason::TemporaryBounce
            && AddressUtils::mailboxKey(entry.address) == key)
            dates.append(entry.date);
    }
    std::sort(dates.begin(), dates.end());
    if (dates.size() < RepeatedFailures || dates.first().secsTo(dates.last()) < RepeatSpanSeconds)
        return false;
    // Occasions: failures at least a day after the last one counted, so that
    // a report and its repeats within hours are one.
    int occasions = 1;
    QDateTime counted = dates.first();
    for (const QDateTime &date : std::as_const(dates)) {
        if (counted.secsTo(date) >= RepeatGapSeconds) {
            ++occasions;
            counted = date;
        }
    }
    return occasions >= RepeatedFailures;
}

void SuppressionList::rebuildIndex()
{
    m_suppressing.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QString key = AddressUtils::mailboxKey(m_entries.at(i).address);
        if (m_entries.at(i).suppresses() && !m_suppressing.contains(key))
            m_suppressing.insert(key, i);
    }
}
