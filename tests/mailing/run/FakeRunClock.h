// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunClock.h"

#include <QList>
#include <QTimer>

// A run clock whose time moves only when the run waits: each wait moves it on
// by its length and ends from the event loop at once, so a test sees every
// pause and countdown without really waiting.
class FakeRunClock : public RunClock
{
public:
    qint64 now = 0;
    // The length of every wait, in order.
    QList<int> waits;
    // Called as a wait begins (before the time moves on).
    std::function<void()> onWait;

    qint64 nowMs() const override { return now; }
    void after(int ms, QObject *context, std::function<void()> done) override
    {
        waits.append(ms);
        if (onWait)
            onWait();
        now += ms;
        QTimer::singleShot(0, context, std::move(done));
    }
};
