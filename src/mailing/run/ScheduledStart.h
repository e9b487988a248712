// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunClock.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

// «Начать в…»: a mailing that starts at a chosen time of day, today or, once
// that time has passed, tomorrow, as long as the program stays open. It
// waits on the run clock's timers a minute at most at a time and measures
// what is left on the wall clock, so a machine woken from sleep starts on
// time, and tests with clocks of their own see the wait pass at once.
class ScheduledStart : public QObject
{
    Q_OBJECT
public:
    explicit ScheduledStart(QObject *parent = nullptr);

    // Not owned, must outlive this; nullptr: the real clock.
    void setClock(RunClock *clock) { m_clock = clock ? clock : &m_ownClock; }
    void setWallClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // "9:30", "09:30" or "0930"; nothing when text is no time of day.
    static std::optional<QTime> parseTime(const QString &text);

    // Starts at the next time of day `at`, replacing a start already set.
    void schedule(QTime at);
    void cancel();
    bool isScheduled() const { return m_scheduled; }
    // When the start is due (wall clock); invalid when none is set.
    QDateTime dueAt() const { return m_scheduled ? m_dueAt : QDateTime(); }
    bool isDueToday() const { return m_scheduled && m_dueAt.date() == m_now().date(); }

signals:
    // The time has come; the start is no longer scheduled.
    void due();
    void scheduledChanged(bool scheduled);

private:
    void waitFor(int generation);

    RunClock m_ownClock;
    RunClock *m_clock = &m_ownClock;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    bool m_scheduled = false;
    int m_generation = 0;
    QDateTime m_dueAt;
};
