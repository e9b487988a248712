// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunClock.h"
#include "RunEvents.h"

#include <QList>
#include <QObject>

#include <optional>

// The pace of a run: a pause between letters and limits of letters per
// rolling hour and per rolling day (24 hours, counting the letters earlier
// runs sent through the same account). It says when the next letter may
// start and counts a wait down on the run clock, so tests with a clock of
// their own see every wait pass at once.
class PaceGovernor : public QObject
{
    Q_OBJECT
public:
    explicit PaceGovernor(QObject *parent = nullptr);

    // Not owned, must outlive the governor; nullptr: the real clock.
    void setClock(RunClock *clock);
    RunClock &clock() const { return *m_clock; }
    qint64 nowMs() const { return m_clock->nowMs(); }

    // A new run: no letter yet. With one connection the pause runs from one
    // letter's end to the next start; with several it spaces their starts.
    void reset(bool spaceStarts);
    // The pace in force; settings may change it between letters.
    void setPace(int pauseSeconds, int perHour, int perDay = 0);
    // Letters earlier runs started through the same account, each given as
    // how many milliseconds ago; they count against the day's limit.
    void addEarlierStarts(const QList<qint64> &msAgo);

    // Run clock time at which a letter that may not start before earliest
    // can start, and what holds it back (Retry when nothing but earliest).
    qint64 dueTime(qint64 earliest, WaitKind *kind);
    void deliveryStarted();
    void deliveryEnded();

    // Counts down to deadline: countdown() on whole seconds of what is left,
    // then waitOver(). A new wait or cancelWait() ends the one before.
    void wait(qint64 deadline, WaitKind kind);
    void cancelWait();
    bool isWaiting() const { return m_waiting; }

signals:
    void countdown(WaitKind kind, qint64 msLeft);
    void waitOver();

private:
    void tick(int generation);

    RunClock m_ownClock;
    RunClock *m_clock = &m_ownClock;
    bool m_spaceStarts = false;
    int m_pauseSeconds = 0;
    int m_perHour = 0;
    int m_perDay = 0;
    std::optional<qint64> m_lastStart;
    std::optional<qint64> m_lastEnd;
    // Starts within the last hour, and within the last day (with those of
    // earlier runs), oldest first.
    QList<qint64> m_starts;
    QList<qint64> m_dayStarts;
    bool m_waiting = false;
    int m_generation = 0;
    qint64 m_deadline = 0;
    WaitKind m_kind = WaitKind::Pause;
};
