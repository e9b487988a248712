// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDelivery.h"

#include <QTimer>

// Plays back a scripted delivery instead of talking to a server. start() records the request and
// picks its script at once, while the signals come from later turns of the event loop. m_waiting
// is set by start() and cleared by finish(), and the delayed steps check it, so a late cancel or
// ending finds nothing left to do.
void FakeDelivery::start(const DeliveryRequest &request)
{
    const int number = int(requests.size());
    requests.append(request);
    if (onStart)
        onStart(request);
    QList<Script> &first = firstScripts[request.recipientAddress];
    // Scripts queued for the address are used up one per request; after that its standing script
    // applies, or a default one.
    const Script script = first.isEmpty() ? scripts.value(request.recipientAddress) : first.takeFirst();
    m_waiting = true;
    const int turns = laterTurns.value(request.recipientAddress);
    QTimer::singleShot(0, this, [this, number, script, turns] {
        emit statusLine(QStringLiteral("Соединение с 127.0.0.1…"));
        emit statusLine(QStringLiteral("Соединение установлено."));
        emit writeBegin(1000);
        emit writeProgress(400);
        if (duringDelivery)
            duringDelivery(number);
        // A hanging script returns with m_waiting still set, so the delivery ends only through
        // cancel().
        if (script.hang || !m_waiting)
            return;
        finishAfter(turns, script.outcome);
    });
}

void FakeDelivery::finishAfter(int turns, const DeliveryOutcome &outcome)
{
    if (!m_waiting)
        return;
    if (turns > 0) {
        // With turns at 2, the closing lines come two event loop turns later.
        QTimer::singleShot(0, this, [this, turns, outcome] { finishAfter(turns - 1, outcome); });
        return;
    }
    emit writeProgress(1000);
    emit writeEnd();
    emit statusLine(QStringLiteral("Завершение сеанса…"));
    emit statusLine(QStringLiteral("Соединение закрыто."));
    finish(outcome);
}

void FakeDelivery::cancel()
{
    ++cancels;
    if (m_waiting)
        QTimer::singleShot(0, this, [this] {
            finish({ DeliveryOutcome::Failed, QStringLiteral("cancelled") });
        });
}

void FakeDelivery::finish(const DeliveryOutcome &outcome)
{
    if (!m_waiting)
        return;
    m_waiting = false;
    emit finished(outcome);
}
