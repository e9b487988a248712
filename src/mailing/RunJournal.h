// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>

// The journal of one mailing run, so that a run stopped by a crash, a kill
// or a power cut can go on without sending anything twice. A file of JSON
// lines, readable by its owner only: a head (when the run began, digests of
// its settings, letter and list, its results table, the rows checked at
// Start), then for every entry one record before its delivery starts and one
// after it ends, and a last record when the run ended normally. Each record
// is on the disk (fdatasync) before the call returns, so the run never moves
// on past a record that could be lost.
class RunJournal
{
public:
    struct Head
    {
        QDateTime started;
        QByteArray settings;
        QByteArray letter;
        QByteArray list;
        QString resultsPath;
        // Rows of the list checked at Start, in list order.
        QList<int> rows;
    };

    // $XDG_DATA_HOME/tarnwick/runs (XDG_DATA_HOME unset or relative:
    // ~/.local/share).
    static QString defaultFolder();
    // Result names as records carry them.
    static QString resultName(EntryResult result);
    static bool resultFromName(const QString &name, EntryResult *result);

    RunJournal() = default;
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;
    ~RunJournal() { close(); }

    // A new journal in folder (made owner-only), named after head.started;
    // false with a Russian text that says what to do.
    bool create(const QString &folder, const Head &head, QString *error = nullptr);
    // Goes on with an existing journal: a run that continues it.
    bool reopen(const QString &path, QString *error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // The entry's delivery is about to start.
    bool entryBegins(const RunEntry &entry);
    // The entry's delivery (or its turn) has ended so; the record holds the
    // entry's row of the results table too, so the table can be made whole
    // again from the journal.
    bool entryEnds(const RunEntry &entry, EntryResult result, const QString &reason = {}, int attempts = 0,
        const QDateTime &time = {});
    // The run has ended normally (or the user gave up the interrupted run).
    bool markFinished();
    void close();

private:
    bool write(const QJsonObject &record, QString *error = nullptr);

    QFile m_file;
};
