// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"

#include <QHash>
#include <QList>

#include <functional>
#include <optional>

// A delivery that answers from a script instead of a server. Its signals
// come from the event loop, as a real delivery's do, so the run waits for
// them; a test can act in the middle of a delivery through duringDelivery.
class FakeDelivery : public Delivery
{
    Q_OBJECT
public:
    struct Script
    {
        DeliveryOutcome outcome { DeliveryOutcome::Sent, {} };
        // Never finishes by itself; only cancel() ends it.
        bool hang = false;
        // The letter's closing "." has gone out as the delivery begins (it
        // tells letterEnding()); a cancel then leaves its fate unknown.
        bool pastTheDot = false;
    };

    // Outcome per recipient address; unlisted addresses are delivered.
    QHash<QString, Script> scripts;
    // Outcomes per address for its first deliveries, one taken per delivery;
    // scripts answers once they are used up.
    QHash<QString, QList<Script>> firstScripts;
    // Per address: the delivery finishes this many event loop turns later
    // than it would, so that parallel deliveries can end in another order
    // than they began.
    QHash<QString, int> laterTurns;
    // Called while the delivery is under way, before it finishes; gets the
    // number of the delivery, counting from 0.
    std::function<void(int)> duringDelivery;
    // Called as a delivery starts, before start() returns.
    std::function<void(const DeliveryRequest &)> onStart;
    // Called as a letter's closing "." goes out (after the run let it go).
    std::function<void()> onDotOut;

    QList<DeliveryRequest> requests;
    int cancels = 0;

    void start(const DeliveryRequest &request) override;
    void cancel() override;

protected:
    void letterEndReleased() override;

private:
    void finishAfter(int turns, const DeliveryOutcome &outcome);
    void finish(const DeliveryOutcome &outcome);

    bool m_waiting = false;
    bool m_pastTheDot = false;
    std::optional<DeliveryOutcome> m_heldOutcome;
};
