// SPDX-License-Identifier: GPL-3.0-or-later
#include "LatenessProbe.h"

#include <algorithm>
#include <cmath>

// Measures event loop stalls by comparing the gap between timer ticks with the interval asked for.
// start() drops earlier samples and sets the clock's zero, tick() adds one sample per timeout, and
// the query methods compute their figures from the samples on demand.
LatenessProbe::LatenessProbe(int intervalMs, QObject *parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LatenessProbe::tick);
}

void LatenessProbe::start()
{
    m_latenessMs.clear();
    // A tick per interval for ten minutes without reallocating.
    m_latenessMs.reserve(size_t(600'000 / std::max(1, m_intervalMs)));
    m_clock.start();
    m_lastNs = 0;
    m_timer.start();
}

void LatenessProbe::stop()
{
    m_timer.stop();
}

void LatenessProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // At a 10 ms interval a 37 ms gap records 27; an early tick records 0.
    const double gapMs = double(now - m_lastNs) / 1e6;
    m_lastNs = now;
    m_latenessMs.push_back(std::max(0.0, gapMs - m_intervalMs));
}

double LatenessProbe::maxMs() const
{
    return m_latenessMs.empty() ? 0.0 : *std::max_element(m_latenessMs.begin(), m_latenessMs.end());
}

double LatenessProbe::percentileMs(double p) const
{
    if (m_latenessMs.empty())
        return 0.0;
    std::vector<double> sorted = m_latenessMs;
    // Nearest rank, counted from 1 and then shifted: p = 99 over 250 samples gives ceil(247.5) =
    // 248, index 247.
    const size_t rank = std::min(
        sorted.size() - 1, size_t(std::max(1.0, std::ceil(p / 100.0 * double(sorted.size())))) - 1);
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(rank), sorted.end());
    return sorted[rank];
}

int LatenessProbe::countOver(double ms) const
{
    return int(std::count_if(m_latenessMs.begin(), m_latenessMs.end(), [ms](double v) { return v > ms; }));
}
