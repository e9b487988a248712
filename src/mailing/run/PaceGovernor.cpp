// SPDX-License-Identifier: GPL-3.0-or-later
#include "PaceGovernor.h"

#include <algorithm>

namespace {

constexpr qint64 hourMs = 60 * 60 * 1000;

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
}

void PaceGovernor::setPace(int pauseSeconds, int perHour)
{
    m_pauseSeconds = qMax(0, pauseSeconds);
    m_perHour = qMax(0, perHour);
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
    // The rolling hour: the starts of the last hour are what counts.
    m_starts.erase(std::remove_if(m_starts.begin(), m_starts.end(),
                       [now](qint64 start) { return start <= now - hourMs; }),
        m_starts.end());
    if (m_perHour > 0 && m_starts.size() >= m_perHour) {
        const qint64 freed = m_starts.at(m_starts.size() - m_perHour) + hourMs;
        if (freed > due) {
            due = freed;
            *kind = WaitKind::PerHour;
        }
    }
    return due;
}

void PaceGovernor::deliveryStarted()
{
    const qint64 now = m_clock->nowMs();
    m_lastStart = now;
    m_starts.append(now);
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
    // Ticks on whole seconds of what is left, so the countdown reads evenly.
    const int next = int(left > 1000 ? (left - 1) % 1000 + 1 : left);
    m_clock->after(next, this, [this, generation] { tick(generation); });
}
