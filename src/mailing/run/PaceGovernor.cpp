// SPDX-License-Identifier: GPL-3.0-or-later
#include "PaceGovernor.h"

#include <algorithm>

namespace {

constexpr qint64 hourMs = 60 * 60 * 1000;
constexpr qint64 dayMs = 24 * hourMs;

// When a rolling window of length windowMs lets one more start: never
// while fewer than limit starts are in it, else when the one that must
// leave first leaves. Drops the starts that have left already.
std::optional<qint64> freedAt(QList<qint64> &starts, int limit, qint64 windowMs, qint64 now)
{
    starts.erase(std::remove_if(starts.begin(), starts.end(),
                     [now, windowMs](qint64 start) { return start <= now - windowMs; }),
        starts.end());
    if (limit <= 0 || starts.size() < limit)
        return std::nullopt;
    return starts.at(starts.size() - limit) + windowMs;
}

} // namespace

PaceGovernor::PaceGovernor(QObject *parent)
    : QObject(parent)
{ }

void PaceGovernor::setClock(RunClock *clock)
{
    m_clock = clock ? clock : &m_ownClock;
}

void PaceGovernor::reset(bool spaceStarts)
{
    cancelWait();
    m_spaceStarts = spaceStarts;
    m_lastStart.reset();
    m_lastEnd.reset();
    m_starts.clear();
    m_dayStarts.clear();
}

void PaceGovernor::setPace(int pauseSeconds, int perHour, int perDay)
{
    m_pauseSeconds = qMax(0, pauseSeconds);
    m_perHour = qMax(0, perHour);
    m_perDay = qMax(0, perDay);
}

void PaceGovernor::addEarlierStarts(const QList<qint64> &msAgo)
{
    const qint64 now = m_clock->nowMs();
    for (const qint64 ago : msAgo) {
        if (ago >= 0 && ago < dayMs)
            m_dayStarts.append(now - ago);
    }
    std::sort(m_dayStarts.begin(), m_dayStarts.end());
}

qint64 PaceGovernor::dueTime(qint64 earliest, WaitKind *kind)
{
    const qint64 now = m_clock->nowMs();
    qint64 due = earliest;
    *kind = WaitKind::Retry;
    const std::optional<qint64> &paceFrom = m_spaceStarts ? m_lastStart : m_lastEnd;
    if (paceFrom && m_pauseSeconds > 0) {
        const qint64 afterPause = *paceFrom + qint64(m_pauseSeconds) * 1000;
        if (afterPause > due) {
            due = afterPause;
            *kind = WaitKind::Pause;
        }
    }
    // The rolling hour and day: the starts within them are what counts.
    if (const std::optional<qint64> freed = freedAt(m_starts, m_perHour, hourMs, now);
        freed && *freed > due) {
        due = *freed;
        *kind = WaitKind::PerHour;
    }
    if (const std::optional<qint64> freed = freedAt(m_dayStarts, m_perDay, dayMs, now);
        freed && *freed > due) {
        due = *freed;
        *kind = WaitKind::PerDay;
    }
    return due;
}

void PaceGovernor::deliveryStarted()
{
    const qint64 now = m_clock->nowMs();
    m_lastStart = now;
    m_starts.append(now);
    m_dayStarts.append(now);
}

void PaceGovernor::deliveryEnded()
{
    m_lastEnd = m_clock->nowMs();
}

void PaceGovernor::wait(qint64 deadline, WaitKind kind)
{
    m_waiting = true;
    m_deadline = deadline;
    m_kind = kind;
    tick(++m_generation);
}

void PaceGovernor::cancelWait()
{
    m_waiting = false;
    ++m_generation;
}

void PaceGovernor::tick(int generation)
{
    // A tick of a wait that has been ended meanwhile.
    if (!m_waiting || generation != m_generation)
        return;
    const qint64 left = m_deadline - m_clock->nowMs();
    if (left <= 0) {
        m_waiting = false;
        emit waitOver();
        return;
    }
    emit countdown(m_kind, left);
    // Ticks on whole seconds of what is left, so the countdown reads evenly;
    // a day's wait, told in minutes, on whole minutes until its last one.
    const qint64 unit = m_kind == WaitKind::PerDay && left > 60'000 ? 60'000 : 1000;
    const int next = int(left > unit ? (left - 1) % unit + 1 : left);
    m_clock->after(next, this, [this, generation] { tick(generation); });
}
