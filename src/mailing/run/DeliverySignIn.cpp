// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliverySignIn.h"

#include <QPointer>

// Hands each request to the prepare callback and turns its answer into one of three signals,
// dropping an answer that comes after its delivery has stopped waiting for it.
DeliverySignIn::DeliverySignIn(QObject *parent)
    : QObject(parent)
{ }

void DeliverySignIn::prepare(ConnectionPool::Connection *held, const DeliveryRequest &request)
{
    QPointer<DeliverySignIn> self(this);
    const int generation = m_generation;
    m_prepare(request, [self, generation, held](const DeliveryRequest &ready, const Error &error) {
        // The callback may answer late: self is tested first because the object may be gone, then
        // reset() may have moved the generation on or the connection may have been released.
        if (!self || self->m_generation != generation || !held->busy)
            return;
        if (error.ofSignIn && !held->cutOff) {
            emit self->signInFailed(held, error.text);
            return;
        }
        // A cut-off connection ends here as Failed even when the answer brought no error, so
        // ready() is not emitted for it.
        if (!error.isEmpty() || held->cutOff) {
            emit self->notReady(held,
                DeliveryOutcome(
                    held->cutOff ? DeliveryOutcome::Failed : DeliveryOutcome::ConnectionFailed, error.text));
            return;
        }
        emit self->ready(held, ready);
    });
}
