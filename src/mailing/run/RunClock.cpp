// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunClock.h"

#include <QTimer>

RunClock::RunClock()
{
    // Without this start the timer would be invalid; nowMs() counts from this moment.
    m_elapsed.start();
}

qint64 RunClock::nowMs() const
{
    return m_elapsed.elapsed();
}

void RunClock::after(int ms, QObject *context, std::function<void()> done)
{
    QTimer::singleShot(ms, context, std::move(done));
}
