// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"
#include "RunIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

// The journal of one mailing run, so that a run stopped by Stop, a close, a
// signal, a crash, a kill or a power cut can go on without sending anything
// twice. A file of JSON lines, readable by its owner only: a head (when the
// run began, the process running it, digests of its settings, letter and
// list, who the letter is from and which server and login take it, its
// results table, the rows checked at Start), then for every delivery of an
// entry one record when it begins, one just before the letter's closing "."
// goes out, and one when it ends; a last record when nothing is left to
// send. Each record carries a checksum of its own. The records reach the
// disk (fdatasync) from a thread of their own, in order: the run waits only
// where it must, holding a letter's closing "." until its record is on the
// disk (whenDurable()), so a letter the server may have taken is never
// without its record. The head, the last record and close() wait for the
// disk.
//
// While open, the journal holds an exclusive lock on its file (the kernel
// drops it with the process), so no second sender can take the same
// mailing on.
class JournalWriter;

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
        // Who the letters come from and where they go: a run continued
        // with other values would send as someone else or elsewhere.
        RunIdentity identity;
    };

    // The records of the format this writes; older journals have no
    // record before the closing "." and no checksums.
    static constexpr int formatVersion = 2;

    // $XDG_STATE_HOME/tarnwick/runs (XDG_STATE_HOME unset or relative:
    // ~/.local/state).
    static QString defaultFolder();
    // Where earlier versions kept the journals: $XDG_DATA_HOME/tarnwick/runs
    // (XDG_DATA_HOME unset or relative: ~/.local/share).
    static QString formerFolder();
    // Moves the journals kept in from to the folder to, once: the whole
    // folder by one rename while to does not exist, else journal by journal
    // (one already in to stays as it is). Returns the folder the journals
    // are in now: from when some could not be moved (then error says why),
    // so an interrupted run is never lost from sight.
    static QString moveJournals(const QString &from, const QString &to, QString *error = nullptr);
    // Result names as records carry them.
    static QString resultName(EntryResult result);
    static bool resultFromName(const QString &name, EntryResult *result);

    RunJournal();
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;
    ~RunJournal();

    // A new journal in folder (made owner-only), named after head.started;
    // false with a Russian text that says what to do.
    bool create(const QString &folder, const Head &head, QString *error = nullptr);
    // Goes on with an existing journal: a run that continues it. Refused,
    // with «Эта рассылка ещё идёт (процесс N)», while another process holds it.
    bool reopen(const QString &path, QString *error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // The entry's delivery is about to start; the record names the
    // recipient's own files and their digests.
    bool entryBegins(const RunEntry &entry);
    // The entry's letter is written but for its closing ".": from now on the
    // server may take it, and a run cut off here cannot know whether it did.
    // The number of the record, for whenDurable(); 0 when none was written.
    quint64 letterEnding(const RunEntry &entry);
    // Calls then once the record numbered sequence is on the disk (at once
    // when it is, or when the journal cannot write any more). context gone
    // first: never.
    void whenDurable(quint64 sequence, const QObject *context, std::function<void()> then);
    // Waits until every record so far is on the disk.
    bool flush();
    // The entry's delivery (or its turn) has ended so; the record holds the
    // entry's row of the results table too, so the table can be made whole
    // again from the journal.
    bool entryEnds(const RunEntry &entry, EntryResult result, const QString &reason = {}, int attempts = 0,
        const QDateTime &time = {});
    // Nothing of the run is left to send (or the user gave the interrupted
    // run up).
    bool markFinished();
    void close();

    // The process that holds the journal at path open for a run, or 0 when
    // none does.
    static qint64 runningProcess(const QString &path);
    // The text that refuses a second sender of a mailing process pid runs.
    static QString stillRunningText(qint64 pid);

    // A record's line with its checksum; and whether a line read back is
    // whole, with the record in it.
    static QByteArray recordLine(QJsonObject record);
    static bool readRecordLine(const QByteArray &line, QJsonObject *record);

private:
    bool openLocked(const QString &path, QIODevice::OpenMode mode, QString *error);
    // The record's number, or 0 when the journal is closed.
    quint64 write(const QJsonObject &record);
    // Writes the record and waits for the disk.
    bool writeNow(const QJsonObject &record, QString *error = nullptr);
    void released(quint64 sequence);

    QFile m_file;
    std::unique_ptr<JournalWriter> m_writer;
    // What waits for a record to reach the disk, by the record's number.
    std::multimap<quint64, std::pair<QPointer<const QObject>, std::function<void()>>> m_waiting;
};
