// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

#include <QList>
#include <QObject>
#include <QPair>

// The count of a run: its summary, the entries whose letter did not go out,
// and the progress bar's position over the whole mailing.
class RunTally : public QObject
{
    Q_OBJECT
public:
    explicit RunTally(QObject *parent = nullptr);

    // A run of checked entries begins; the run shows the progress bar.
    void begin(int checked);
    // The run goes on with an interrupted mailing that had sentBefore of
    // total sent: the summary and the progress bar count the whole mailing.
    // Answers the progress bar's range.
    int continueMailing(int sentBefore, int total);
    // An entry of unknown fate the interrupted run left, told by this one.
    void countEarlierUnknown() { ++m_earlierUnknown; }
    // Listens to the run's entryFinished.
    void count(const RunEntry &entry, EntryResult result);
    void setRefusedBeforeSending() { m_summary.refusedBeforeSending = true; }
    void setLoginRefused() { m_summary.loginRefused = true; }
    // The run is over: the letters not sent are counted, and the entries
    // that failed become the last run's.
    const RunSummary &finish(bool stopped, const QString &error, const QString &resultsPath);

    const RunSummary &summary() const { return m_summary; }
    // Entries (row, text) of the last run whose letter did not go out.
    const QList<QPair<int, QString>> &failures() const { return m_failures; }

signals:
    void progressRangeChanged(qint64 maximum);
    void progressPositionChanged(qint64 position);

private:
    RunSummary m_summary;
    // Entries of unknown fate an interrupted run left, written by this one.
    int m_earlierUnknown = 0;
    // Entries of this run whose turn is over, and those of the mailing that
    // were over before it (a continuation): the progress bar's position.
    int m_entriesDone = 0;
    int m_progressBefore = 0;
    // Entries (row, text) whose letter did not go out: this run's and the last.
    QList<QPair<int, QString>> m_runFailures;
    QList<QPair<int, QString>> m_failures;
};
