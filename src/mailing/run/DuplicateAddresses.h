// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>

class InterruptedRun;

// The addresses a run has taken a turn for, so that a list naming one
// mailbox twice (or in another letter case or with the domain in another
// script, see AddressUtils::mailboxKey) sends it one letter: the first row with the
// address sends, every later row is skipped. A row's own retry is not a
// repeat.
class DuplicateAddresses
{
public:
    void clear();
    // The row (of the list) that has this address first; row itself when it
    // is the first, which from then on it is.
    int claim(const QString &address, int row);
    // A run that goes on with interrupted: a mailbox it wrote to, or may
    // have, keeps its row, and a later entry with it is a repeat, as it
    // would have been then.
    void claimEarlier(const InterruptedRun &interrupted);
    // Whether an earlier row has the address, without claiming it.
    bool isRepeat(const QString &address, int row) const;
    // Rows skipped so far as repeats.
    int skippedCount() const { return m_skipped; }
    void countSkipped() { ++m_skipped; }

private:
    QHash<QString, int> m_firstRow;
    int m_skipped = 0;
};
