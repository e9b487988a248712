// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScheduledStart.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Timers wait at most this long at a time, so that a clock put forward or a
// machine woken from sleep is noticed within the minute.
constexpr qint64 longestTimerMs = 60'000;

} // namespace

ScheduledStart::ScheduledStart(QObject *parent)
    : QObject(parent)
{ }

std::optional<QTime> ScheduledStart::parseTime(const QString &text)
{
    static const QRegularExpression pattern(u"^\\s*(\\d{1,2})\\s*[:.]?\\s*(\\d{2})\\s*$"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt());
    if (!time.isValid())
        return std::nullopt;
    return time;
}

void ScheduledStart::schedule(QTime at)
{
    const QDateTime now = m_now();
    QDateTime due(now.date(), at);
    if (due <= now)
        due = due.addDays(1);
    m_dueAt = due;
    const bool was = std::exchange(m_scheduled, true);
    const int generation = ++m_generation;
    if (!was)
        emit scheduledChanged(true);
    waitFor(generation);
}

void ScheduledStart::cancel()
{
    ++m_generation;
    if (std::exchange(m_scheduled, false))
        emit scheduledChanged(false);
}

void ScheduledStart::waitFor(int generation)
{
    if (!m_scheduled || generation != m_generation)
        return;
    // Measured on the wall clock each time: the time of day is what was asked for.
    const qint64 left = m_now().msecsTo(m_dueAt);
    if (left <= 0) {
        m_scheduled = false;
        emit scheduledChanged(false);
        emit due();
        return;
    }
    m_clock->after(int(std::min(left, longestTimerMs)), this, [this, generation] { waitFor(generation); });
}
