// SPDX-License-Identifier: GPL-3.0-or-later
#include "RetryQueue.h"

#include <algorithm>
#include <utility>

namespace {

// No retry waits longer than a day, however many are allowed.
constexpr qint64 longestRetryMs = 24 * 60 * 60 * 1000;

} // namespace

qint64 RetryQueue::pauseMs(int attempts) const
{
    qint64 pause = qint64(m_firstPauseSeconds) * 1000;
    for (int i = 1; i < attempts && pause < longestRetryMs; ++i)
        pause *= 4;
    return std::min(pause, longestRetryMs);
}

RunEntry RetryQueue::add(RunEntry entry, qint64 now)
{
    entry.retryInMs = pauseMs(entry.attempts);
    entry.due = now + entry.retryInMs;
    m_entries.append(entry);
    return entry;
}

std::optional<RunEntry> RetryQueue::takeNext(const std::function<bool(const RunEntry &)> &stillListed)
{
    while (!m_entries.isEmpty()) {
        // The first of equal due times is the one that failed first.
        const auto first = std::min_element(m_entries.cbegin(), m_entries.cend(),
            [](const RunEntry &a, const RunEntry &b) { return a.due < b.due; });
        const RunEntry entry = *first;
        m_entries.erase(first);
        if (stillListed(entry))
            return entry;
    }
    return std::nullopt;
}

QList<RunEntry> RetryQueue::takeAll()
{
    return std::exchange(m_entries, {});
}
