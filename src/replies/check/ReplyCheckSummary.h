// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// What one check of the mailbox found: how many reports and requests of
// each kind, and a line for each address (or unreadable report) with why.
struct ReplyCheckSummary
{
    struct Line
    {
        QString address; // empty for a report that could not be read
        QString reason;
    };

    int permanent = 0;
    int temporary = 0;
    int unsubscribed = 0;
    int unrecognised = 0;
    QList<Line> lines;

    // «Возвраты: 12 постоянных, 3 временных; отписались: 2; не распознано: 1»
    QString countsLine() const;
    // "anna@example.ru — постоянный возврат: 5.1.1 User unknown"
    static QString lineText(const Line &line);
};
