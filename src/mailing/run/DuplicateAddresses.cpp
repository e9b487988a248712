// SPDX-License-Identifier: GPL-3.0-or-later
#include "DuplicateAddresses.h"

#include "AddressUtils.h"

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

bool DuplicateAddresses::isRepeat(const QString &address, int row) const
{
    const auto known = m_firstRow.constFind(AddressUtils::mailboxKey(address));
    return known != m_firstRow.cend() && *known != row;
}
