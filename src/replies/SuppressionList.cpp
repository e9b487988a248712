// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressionList.h"

#include "AddressUtils.h"
#include "ReceivedMessage.h"
#include "RecipientStatus.h"

#include <algorithm>

// Records why and when mailboxes bounced or opted out, and answers which of them are suppressed.
// add() cleans and checks an entry, turns away what is already known and stores the rest through
// append(), which keeps m_entries and the two indexes in step. A temporary failure that completes
// a repeating pattern brings a second, suppressing entry with it. remove() shifts positions in
// m_entries, so it has both indexes rebuilt.
bool SuppressionList::add(const SuppressionEntry &added)
{
    SuppressionEntry entry = added;
    // Cleaned before the key is made: rebuildIndex() later works the key out from the stored
    // address and must arrive at the same one.
    entry.address = ReceivedMessage::cleaned(entry.address);
    entry.source = ReceivedMessage::cleaned(entry.source);
    if (!RecipientStatus::looksLikeAddress(entry.address) || !entry.date.isValid())
        return false;
    const QString key = AddressUtils::mailboxKey(entry.address);
    if (m_suppressing.contains(key))
        return false;
    // Reading the same mailbox twice finds the same reports again.
    const QList<qsizetype> indexes = m_byKey.value(key);
    // With a source, reason and source identify a report and the date does not matter. Without one
    // the dates must match too, or separate failures that lack a source would count as one.
    const bool seen = std::any_of(indexes.cbegin(), indexes.cend(), [&](qsizetype index) {
        const SuppressionEntry &old = m_entries.at(index);
        return old.reason == entry.reason && old.source == entry.source
            && (!entry.source.isEmpty() || old.date == entry.date);
    });
    if (seen)
        return false;
    // Stored before the test below, because failuresRepeat() reads the failures back through
    // m_byKey and has to see this one.
    append(key, entry);
    if (!entry.suppresses() && failuresRepeat(key)) {
        SuppressionEntry repeated = entry;
        repeated.reason = SuppressionEntry::Reason::RepeatedTemporaryBounce;
        // The latest failure by date, which need not be the one just added: reports may come in
        // out of order.
        repeated.date = temporaryBouncesOf(key).last().date;
        append(key, repeated);
    }
    return true;
}

qsizetype SuppressionList::remove(const QString &address)
{
    const QString key = AddressUtils::mailboxKey(address);
    const QList<qsizetype> indexes = m_byKey.value(key);
    // append() stores growing positions, so walking backwards keeps those still to be removed
    // valid: of 1 and 4, taking out 4 first leaves 1 where it was.
    for (auto index = indexes.crbegin(); index != indexes.crend(); ++index)
        m_entries.removeAt(*index);
    if (!indexes.isEmpty())
        rebuildIndex();
    return indexes.size();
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
    return temporaryBouncesOf(AddressUtils::mailboxKey(address));
}

QList<SuppressionEntry> SuppressionList::temporaryBouncesOf(const QString &key) const
{
    QList<SuppressionEntry> found;
    for (qsizetype index : m_byKey.value(key)) {
        if (m_entries.at(index).reason == SuppressionEntry::Reason::TemporaryBounce)
            found.append(m_entries.at(index));
    }
    // Entries lie in the order added, while failuresRepeat() relies on first() and last() being
    // the earliest and the latest.
    std::stable_sort(found.begin(), found.end(),
        [](const SuppressionEntry &a, const SuppressionEntry &b) { return a.date < b.date; });
    return found;
}

bool SuppressionList::failuresRepeat(const QString &key) const
{
    const QList<SuppressionEntry> failures = temporaryBouncesOf(key);
    // The count is tested first, so first() and last() are never called on an empty list.
    if (failures.size() < RepeatedFailures
        || failures.first().date.secsTo(failures.last().date) < RepeatSpanSeconds)
        return false;
    // Occasions: failures at least a day after the last one counted, so that
    // a report and its repeats within hours are one.
    int occasions = 1;
    QDateTime counted = failures.first().date;
    for (const SuppressionEntry &failure : failures) {
        // Failures at hours 0, 10, 30 and 72 make three occasions (0, 30, 72) and span 72 hours,
        // so they repeat. Hours 0, 1 and 73 span enough but make only two.
        if (counted.secsTo(failure.date) >= RepeatGapSeconds) {
            ++occasions;
            counted = failure.date;
        }
    }
    return occasions >= RepeatedFailures;
}

void SuppressionList::append(const QString &key, const SuppressionEntry &entry)
{
    m_entries.append(entry);
    m_byKey[key].append(m_entries.size() - 1);
    if (entry.suppresses() && !m_suppressing.contains(key))
        m_suppressing.insert(key, m_entries.size() - 1);
}

void SuppressionList::rebuildIndex()
{
    // append() takes positions from the current size of m_entries, so the list is emptied and
    // refilled in its old order. The entries passed the checks in add() once and skip them here.
    const QList<SuppressionEntry> entries = std::exchange(m_entries, {});
    m_byKey.clear();
    m_suppressing.clear();
    for (const SuppressionEntry &entry : entries)
        append(AddressUtils::mailboxKey(entry.address), entry);
}
