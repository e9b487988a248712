// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunEntries.h"

#include "AddressUtils.h"
#include "DuplicateAddresses.h"
#include "RecipientList.h"
#include "RetryQueue.h"

#include <utility>

// Keeps a run's entries as copies taken when fill() was called and hands them out one at a time.
// next() and takeUnvisited() walk that list through the same index, so an entry passed by one is
// not seen by the other. Before the walk hands an entry out, it compares the copy with the live
// recipient list. The list is held by reference, so it must outlive this object.
RunEntries::RunEntries(const RecipientList &recipients)
    : m_recipients(recipients)
{ }

void RunEntries::fill()
{
    m_waiting.clear();
    m_checked.clear();
    m_next = 0;
    for (int row = 0; row < m_recipients.count(); ++row) {
        if (!m_recipients.isChecked(row))
            continue;
        RunEntry entry;
        entry.row = row;
        entry.place = int(m_checked.size()) + 1;
        entry.text = m_recipients.entry(row);
        entry.address = AddressUtils::recipientAddress(entry.text).trimmed();
        m_checked.append(entry);
    }
}

bool RunEntries::stillListed(const RunEntry &entry) const
{
    // The text is compared too because rows shift: once row 3 is deleted, row 4 moves up, and the
    // number alone would point at another recipient.
    return entry.row < m_recipients.count() && m_recipients.entry(entry.row) == entry.text;
}

std::optional<RunEntry> RunEntries::next(RetryQueue &retries)
{
    if (!m_waiting.isEmpty())
        return m_waiting.takeFirst();
    // The first pass in list order.
    while (m_next < m_checked.size()) {
        const RunEntry &entry = m_checked.at(m_next++);
        if (stillListed(entry) && m_recipients.isChecked(entry.row))
            return entry;
    }
    // Then the retries, the one due first first.
    return retries.takeNext([this](const RunEntry &entry) { return stillListed(entry); });
}

std::optional<RunEntries::PassOver> RunEntries::passOver(
    const RunEntry &entry, DuplicateAddresses &duplicates, const Suppressed &suppressed)
{
    if (!AddressUtils::isValidEmail(entry.address)) {
        return PassOver { EntryResult::Skipped,
            tr("Адрес «%1» неправильный: %2. Письмо не отправлено; исправьте адрес в списке получателей.")
                .arg(entry.address, AddressUtils::addressProblemText(entry.address)) };
    }
    if (const QString why = suppressed ? suppressed(entry.address) : QString(); !why.isEmpty()) {
        return PassOver { EntryResult::Skipped,
            tr("Адрес «%1» в списке «Не писать на эти адреса»: %2. Письмо не отправлено.")
                .arg(entry.address, why) };
    }
    // claim() gives the row that holds the address; the entry's own row lets it through. The claim
    // comes last, so an invalid or suppressed address is turned away before it can claim anything
    // and block a later entry. A first of 4 is shown as entry 5, since rows count from 0.
    if (const int first = duplicates.claim(entry.address, entry.row); first != entry.row) {
        duplicates.countSkipped();
        return PassOver { EntryResult::Repeated,
            tr("Адрес «%1» уже есть в списке (запись %2): письмо на него уходит один раз, повтор пропущен.")
                .arg(entry.address)
                .arg(first + 1) };
    }
    return std::nullopt;
}

QList<RunEntry> RunEntries::takeWaiting()
{
    return std::exchange(m_waiting, {});
}

QList<RunEntry> RunEntries::takeUnvisited()
{
    QList<RunEntry> unvisited;
    while (m_next < m_checked.size()) {
        const RunEntry &entry = m_checked.at(m_next++);
        if (stillListed(entry) && m_recipients.isChecked(entry.row))
            unvisited.append(entry);
    }
    return unvisited;
}
