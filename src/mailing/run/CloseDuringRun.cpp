// SPDX-License-Identifier: GPL-3.0-or-later
#include "CloseDuringRun.h"

#include "Prompter.h"

#include <QPointer>

#include <utility>

namespace {

// How long a confirmed close lets the deliveries under way go on.
constexpr int closeCutOffMs = 1000;

} // namespace

CloseDuringRun::CloseDuringRun(Prompter &prompter, std::function<bool()> runActive, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_runActive(std::move(runActive))
{
    m_cutOffTimer.setSingleShot(true);
    m_cutOffTimer.setInterval(closeCutOffMs);
    connect(&m_cutOffTimer, &QTimer::timeout, this, &CloseDuringRun::cutOff);
}

bool CloseDuringRun::query(bool askUser)
{
    if (m_closing)
        return false;
    if (!askUser) {
        close();
        return false;
    }
    if (m_asked)
        return true;
    m_asked = true;
    QPointer<CloseDuringRun> self(this);
    m_prompter.openYesNo(
        tr("Подтверждение"), tr("Идёт отсылка писем. Вы точно хотите выйти?"), [self](bool yes) {
            if (!self)
                return;
            self->m_asked = false;
            if (!yes)
                return;
            if (!self->m_runActive()) {
                // The run ended while the question was open.
                emit self->closeConfirmed();
                return;
            }
            self->close();
        });
    return true;
}

void CloseDuringRun::close()
{
    // The walk stops after the entries under way and ends with its summary.
    m_closing = true;
    emit stopForClose();
}

bool CloseDuringRun::takeClosing()
{
    m_cutOffTimer.stop();
    return std::exchange(m_closing, false);
}
