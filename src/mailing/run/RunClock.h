// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>

#include <functional>

class QObject;

// The time a mailing run paces its letters by: a monotonic count of
// milliseconds and one-shot timers on the event loop. Tests put a clock of
// their own in its place, so that pauses of minutes pass at once.
class RunClock
{
public:
    RunClock();
    virtual ~RunClock() = default;

    // Milliseconds since some fixed moment; never goes back.
    virtual qint64 nowMs() const;
    // Calls done from the event loop once ms have passed, unless context is
    // gone by then. There is no cancelling: the caller ignores a call it no
    // longer waits for.
    virtual void after(int ms, QObject *context, std::function<void()> done);

private:
    QElapsedTimer m_elapsed;
};
