// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDelivery.h"

#include <QTimer>

// Plays a scripted outcome back as a delivery's signals. start() records the request, picks the
// script and queues the opening lines; finishAfter() then counts down extra turns and passes the
// letter's ".", and finish() emits finished(). m_waiting marks a delivery under way and is checked
// before it ends, so whichever of the script and cancel() gets there first ends it, once. An
// outcome held at the "." stays in m_heldOutcome until letterEndReleased() or cancel() takes it.
void FakeDelivery::start(const DeliveryRequest &request)
{
    const int number = int(requests.size());
    requests.append(request);
    if (onStart)
        onStart(request);
    QList<Script> &first = firstScripts[request.recipientAddress];
    const Script script = first.isEmpty() ? scripts.value(request.recipientAddress) : first.takeFirst();
    m_waiting = true;
    m_pastTheDot = false;
    const int turns = laterTurns.value(request.recipientAddress);
    QTimer::singleShot(0, this, [this, number, script, turns] {
        emit statusLine(QStringLiteral("Соединение с 127.0.0.1…"));
        emit statusLine(QStringLiteral("Соединение установлено."));
        emit writeBegin(1000);
        emit writeProgress(400);
        if (script.pastTheDot && m_waiting) {
            m_pastTheDot = true;
            emit letterEnding();
        }
        if (duringDelivery)
            duringDelivery(number);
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
        // The outcome is copied into the timer's lambda, as the caller's reference may be gone by
        // then.
        QTimer::singleShot(0, this, [this, turns, outcome] { finishAfter(turns - 1, outcome); });
        return;
    }
    // Only a letter whole to its "." can be taken or left in doubt.
    const bool dot = outcome.result == DeliveryOutcome::Sent || outcome.result == DeliveryOutcome::Unknown;
    if (dot && !m_pastTheDot) {
        m_pastTheDot = true;
        emit letterEnding();
        if (isLetterEndHeld()) {
            // Goes on once the run lets the "." go, as the SMTP client does.
            m_heldOutcome = outcome;
            return;
        }
        if (onDotOut)
            onDotOut();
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
    // Held at its "." the letter never went out, as with the SMTP client.
    if (std::exchange(m_heldOutcome, std::nullopt))
        m_pastTheDot = false;
    // m_heldOutcome is already empty here, so letterEndReleased() has nothing to finish with.
    releaseLetterEnd();
    if (m_waiting)
        QTimer::singleShot(0, this, [this] {
            // m_pastTheDot is read when the timer fires, not when cancel() was called.
            finish(m_pastTheDot
                    ? DeliveryOutcome(DeliveryOutcome::Unknown, QStringLiteral("cut after the dot"))
                    : DeliveryOutcome(DeliveryOutcome::Failed, QStringLiteral("cancelled")));
        });
}

void FakeDelivery::finish(const DeliveryOutcome &outcome)
{
    if (!m_waiting)
        return;
    // Cleared before the signal, so that a listener may start the next delivery from its handler.
    m_waiting = false;
    emit finished(outcome);
}

void FakeDelivery::letterEndReleased()
{
    if (!m_heldOutcome)
        return;
    if (onDotOut)
        onDotOut();
    finishAfter(0, *std::exchange(m_heldOutcome, std::nullopt));
}
