// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsFile.h"
#include "RunEvents.h"

#include <QDateTime>
#include <QObject>

#include <functional>

class InterruptedRun;

// Writes a run's results table: one row per entry whose turn ended, as the
// run reports it. A file that cannot be written is told once and the run
// goes on without it.
class ResultsRecorder : public QObject
{
    Q_OBJECT
public:
    explicit ResultsRecorder(QObject *parent = nullptr);

    // The time each row carries; tests fix it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Opens the table at path (empty: a new file at ResultsFile::defaultPath()
    // named after now); an existing file is appended to, so a run that goes
    // on after an interruption keeps the rows written before.
    bool open(const QString &path);
    // Goes on with the table of an interrupted run: the table is made again
    // from the run's journal, which holds every row (a row the interruption
    // kept from the table is there too), then appended to.
    bool openContinuing(const QString &path, const InterruptedRun &interrupted);
    bool isOpen() const { return m_file.isOpen(); }
    // The table being written, or the last one.
    QString path() const { return m_path; }
    void close();

    // The row of an entry whose turn is over; retries and questions pending
    // write nothing.
    void record(const RunEntry &entry, EntryResult result, const QString &reason, int attempts);

    // The words the results table uses for a result.
    static QString outcomeText(EntryResult result);

signals:
    // The table could not be made or written, in words for the report.
    void problem(const QString &text);

private:
    bool append(const ResultsFile::Row &row);

    std::function<QDateTime()> m_clock;
    ResultsFile m_file;
    QString m_path;
};
