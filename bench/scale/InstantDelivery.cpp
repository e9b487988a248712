// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstantDelivery.h"

#include <QTimer>

using namespace Qt::StringLiterals;

// Plays out an SMTP session as signals from a zero-delay timer; cancel() merely sets a flag, which
// the queued answer reads after its connection lines to choose Failed over Sent.
void InstantDelivery::start(const DeliveryRequest &request)
{
    ++m_started;
    m_cancelled = false;
    // Copied for the lambda, which runs when the referenced request may be gone.
    const QString host = request.host;
    const int port = request.port;
    // Queued, as a real delivery answers after start() has returned.
    QTimer::singleShot(0, this, [this, host, port] {
        emit statusLine(u"Resolving hostname %1."_s.arg(host));
        emit statusLine(u"Connecting to %1:%2."_s.arg(host).arg(port));
        emit statusLine(u"Connected."_s);
        if (m_cancelled) {
            emit finished(DeliveryOutcome(DeliveryOutcome::Failed, u"Cancelled."_s));
            return;
        }
        emit statusLine(u"Disconnecting."_s);
        emit statusLine(u"Disconnected."_s);
        emit finished(DeliveryOutcome(DeliveryOutcome::Sent));
    });
}

void InstantDelivery::cancel()
{
    m_cancelled = true;
}
