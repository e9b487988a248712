// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"

// A delivery that touches no network: every start() is answered from the
// event loop with the status lines an SMTP delivery reports and a success,
// so a mailing run over it measures the run, the windows and the report log
// alone.
class InstantDelivery : public Delivery
{
public:
    using Delivery::Delivery;

    void start(const DeliveryRequest &request) override;
    void cancel() override;

    int started() const { return m_started; }

private:
    int m_started = 0;
    bool m_cancelled = false;
};
