// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class MailingRun;

// What the main window shows of a mailing run, as plain values a test reads:
// it follows every signal of the run the way the window does.
class FakeRunWindow : public QObject
{
public:
    explicit FakeRunWindow(MailingRun &run);

    QStringList report;
    int reportClears = 0;
    QString status = QStringLiteral(" Готово");
    QStringList statusHistory;
    QStringList titleHistory;
    int current = -1;
    bool progressVisible = false;
    qint64 progressMaximum = 0;
    QList<qint64> progressPositions;
    int finishes = 0;
    // The report as it stood when the run said it had finished.
    QStringList reportAtFinish;
    bool activeAtFinish = true;
};
