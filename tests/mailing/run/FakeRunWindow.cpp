// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeRunWindow.h"

#include "MailingRun.h"

// Copies what the run signals into plain fields. Report lines, titles and progress positions pile
// up in order, the status keeps both its latest text and its history, and the current row,
// progress visibility and maximum hold just the last value.
FakeRunWindow::FakeRunWindow(MailingRun &run)
{
    connect(&run, &MailingRun::reportCleared, this, [this] {
        report.clear();
        ++reportClears;
    });
    connect(&run, &MailingRun::reportLine, this, [this](const QString &line) { report.append(line); });
    connect(&run, &MailingRun::statusTextChanged, this, [this](const QString &text) {
        status = text;
        statusHistory.append(text);
    });
    connect(
        &run, &MailingRun::titleChanged, this, [this](const QString &title) { titleHistory.append(title); });
    connect(&run, &MailingRun::currentRecipientChanged, this, [this](int row) { current = row; });
    connect(
        &run, &MailingRun::progressVisibleChanged, this, [this](bool visible) { progressVisible = visible; });
    connect(
        &run, &MailingRun::progressRangeChanged, this, [this](qint64 maximum) { progressMaximum = maximum; });
    connect(&run, &MailingRun::progressPositionChanged, this,
        [this](qint64 position) { progressPositions.append(position); });
    // The report and the active flag are taken inside the handler, so that changes after the
    // signal don't hide what a listener would have found.
    connect(&run, &MailingRun::finished, this, [this, &run] {
        ++finishes;
        reportAtFinish = report;
        activeAtFinish = run.isActive();
    });
}
