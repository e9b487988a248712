// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

#include <QList>

#include <functional>
#include <optional>

// Entries that failed for now and go again at the end of the run, each
// after a pause that grows fourfold with every try (at most a day).
class RetryQueue
{
public:
    // The first pause, 30 s unless set.
    void setFirstPause(int seconds) { m_firstPauseSeconds = qMax(0, seconds); }
    // The pause after an entry's n-th failed delivery.
    qint64 pauseMs(int attempts) const;

    // Queues the entry to start no sooner than now plus its pause; gives the
    // entry with due and retryInMs set.
    RunEntry add(RunEntry entry, qint64 now);
    // The entry due first, passing over (and dropping) those for which
    // stillListed says no; nothing when none is left.
    std::optional<RunEntry> takeNext(const std::function<bool(const RunEntry &)> &stillListed);
    QList<RunEntry> takeAll();
    bool isEmpty() const { return m_entries.isEmpty(); }
    int size() const { return int(m_entries.size()); }

private:
    int m_firstPauseSeconds = 30;
    // In the order they failed.
    QList<RunEntry> m_entries;
};
