// SPDX-License-Identifier: GPL-3.0-or-later
#include "DuplicateAddresses.h"

#include "AddressUtils.h"
#include "InterruptedRun.h"

// Keeps, for each mailbox key, the first row that claimed it, so a later row with the same mailbox
// can be told from that row's own retry.
void DuplicateAddresses::clear()
{
    m_firstRow.clear();
    m_skipped = 0;
}

int DuplicateAddresses::claim(const QString &address, int row)
{
    const QString key = AddressUtils::mailboxKey(address);
    const auto known = m_firstRow.constFind(key);
    if (known != m_firstRow.cend())
        return *known;
    m_firstRow.insert(key, row);
    return row;
}

void DuplicateAddresses::claimEarlier(const InterruptedRun &interrupted)
{
    // An entry that ended in any other way than Sent claims nothing here, so its mailbox stays
    // free.
    for (const InterruptedRun::Ended &ended : interrupted.ended()) {
        if (ended.result == EntryResult::Sent)
            claim(AddressUtils::recipientAddress(ended.entry).trimmed(), ended.row);
    }
    // These come after the sent ones, and claim() never replaces a row, so a mailbox found in both
    // keeps its Sent row.
    for (const auto &[row, text] : interrupted.unknown())
        claim(AddressUtils::recipientAddress(text).trimmed(), row);
}

bool DuplicateAddresses::isRepeat(const QString &address, int row) const
{
    const auto known = m_firstRow.constFind(AddressUtils::mailboxKey(address));
    // If row 3 holds the mailbox, row 3 gets false and row 7 gets true; an unclaimed address gives
    // false.
    return known != m_firstRow.cend() && *known != row;
}
