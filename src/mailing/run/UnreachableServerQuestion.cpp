// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnreachableServerQuestion.h"

#include "Prompter.h"

#include <QPointer>

namespace {

// Deliveries in a row the server does not answer before the user is asked
// whether to go on.
constexpr int unansweredBeforeAsking = 3;

} // namespace

UnreachableServerQuestion::UnreachableServerQuestion(
    Prompter &prompter, std::function<bool()> runGoesOn, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_runGoesOn(std::move(runGoesOn))
{ }

void UnreachableServerQuestion::reset()
{
    ++m_generation;
    m_unanswered = 0;
    m_asking = false;
}

void UnreachableServerQuestion::unanswered(const QString &host, int port, const QString &reason)
{
    if (++m_unanswered < unansweredBeforeAsking || m_asking || !m_runGoesOn())
        return;
    // No new delivery starts from now on; the question comes from the event
    // loop, after this delivery's end is told. An error that ends the run
    // meanwhile (a connection that could not be made) asks nothing.
    m_asking = true;
    const QString question
        = tr("Три попытки подряд не удалось связаться с SMTP-сервером %1 (порт %2): %3\n\n"
             "Продолжить рассылку? «Нет» остановит её: адреса, на которые письмо не ушло, останутся "
             "отмеченными, и рассылку можно будет продолжить позже.")
              .arg(host)
              .arg(port)
              .arg(reason);
    QPointer<UnreachableServerQuestion> self(this);
    const int generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [self, generation, question] {
            if (self && self->m_generation == generation)
                self->ask(question);
        },
        Qt::QueuedConnection);
}

void UnreachableServerQuestion::ask(const QString &question)
{
    if (!m_asking)
        return;
    if (!m_runGoesOn()) {
        m_asking = false;
        return;
    }
    QPointer<UnreachableServerQuestion> self(this);
    const int generation = m_generation;
    m_prompter.openYesNo(tr("Нет связи с сервером"), question, [self, generation](bool yes) {
        if (!self || self->m_generation != generation || !self->m_asking)
            return;
        self->m_asking = false;
        if (yes) {
            self->m_unanswered = 0;
            emit self->goOn();
            return;
        }
        emit self->stopChosen();
    });
}
