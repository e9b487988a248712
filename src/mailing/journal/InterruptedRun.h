// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"
#include "RunIdentity.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class RecipientList;

// A run's journal read back: what became of each entry of a run that did
// not end normally, so that it can go on. An entry whose letter was written
// up to its closing "." without an answer recorded has an unknown fate (the
// server may have the letter): it is never sent again unless the user asks
// for it. So has an entry one of whose records is damaged: the journal never
// resends on doubt. An entry whose delivery began but never reached its "."
// is simply sent again.
class InterruptedRun
{
    Q_DECLARE_TR_FUNCTIONS(InterruptedRun)
public:
    // The newest journal in folder that has no finished mark, or nothing.
    static std::optional<InterruptedRun> findLatest(const QString &folder);
    // The newest journal in folder of the list with listDigest; when that
    // run is finished, the newest interrupted one of the list before it, if
    // any (then newerRunStarted() tells when the newer run began).
    static std::optional<InterruptedRun> findLatestOfList(
        const QString &folder, const QByteArray &listDigest);
    // False with a Russian text when the file is no journal.
    static bool read(const QString &path, InterruptedRun *run, QString *error = nullptr);
    // The same for a journal's bytes, as if read from path.
    static bool parse(
        QByteArrayView bytes, const QString &path, InterruptedRun *run, QString *error = nullptr);

    QString path() const { return m_path; }
    QDateTime started() const { return m_started; }
    bool isFinished() const { return m_finished; }
    QByteArray letterDigest() const { return m_letter; }
    QString resultsPath() const { return m_resultsPath; }
    // Who the run's letters came from and where they went; empty for a
    // journal of the first format.
    const RunIdentity &identity() const { return m_identity; }
    // The process sending this run now, or 0 when none is.
    qint64 runningProcess() const;
    // A later run of the same list began then (invalid when none did):
    // going on with this one may send letters that run sent already.
    QDateTime newerRunStarted() const { return m_newerRunStarted; }
    // The warning that says so; empty when there is no newer run.
    QString newerRunText() const;

    // Entries checked at the run's Start.
    int total() const { return int(m_rows.size()); }
    // Whether the run may go on: some entries have not had their letter.
    bool hasRowsToSend() const { return !rowsToSend().isEmpty(); }
    int sentCount() const;
    // Rows whose letter never went out and whose fate is known: never
    // attempted, or waiting for a retry or a certificate answer.
    QList<int> rowsToSend() const;
    // Entries (row, "address[name]") that may have reached the server.
    QList<QPair<int, QString>> unknown() const;
    // Only unknown entries that no run has written as unknown yet.
    QList<QPair<int, QString>> unknownInFlight() const;

    // «Рассылка от 15.12.2026 12:40 прервана: отправлено 120 из 500. Продолжить?»,
    // followed by the addresses of unknown fate when there are any.
    QString offerText() const;
    // The unknown entries' addresses, one a line, with a line saying why
    // they are left out; empty when there are none.
    QString unknownText() const;

    // The list is the one the run was made for (same entries in the same
    // order); else false with a Russian text saying so.
    bool matchesList(const QByteArray &listDigest, QString *error = nullptr) const;
    // Checks exactly the rows to send (and, with resendUnknown, the unknown
    // ones) and unchecks every other.
    void checkRowsToSend(RecipientList &recipients, bool resendUnknown) const;

    // An entry's turn that ended for good, as the results table has it.
    struct Ended
    {
        int row = -1;
        QString entry;
        EntryResult result = EntryResult::Failed;
        QString reason;
        int attempts = 0;
        QDateTime time;
    };
    // Every such end, in the order they happened.
    const QList<Ended> &ended() const { return m_ended; }

    // A recipient's own file as an entry's last delivery carried it.
    struct SentFile
    {
        QString name;
        QByteArray sha256; // hex
    };
    // By row: the files of each entry whose delivery began, as last begun.
    const QMap<int, QList<SentFile>> &sentFiles() const { return m_files; }

    // Gives the run up: it is not offered again.
    bool abandon(QString *error = nullptr) const;

    // A digest of the list's entries in order, as the journal's head keeps it.
    static QByteArray listDigestOf(const QStringList &entries);

private:
    // Where an entry stands after the records read so far.
    enum class Stage {
        // A delivery began; its letter has not reached its closing ".".
        Begun,
        // The letter's closing "." may have gone out.
        Ending,
        // The delivery ended as the record says.
        Ended,
        // A record that may have been the entry's is damaged.
        InDoubt,
    };
    struct Fate
    {
        Stage stage = Stage::Begun;
        EntryResult last = EntryResult::Interrupted;
        QString entry;
    };
    // The server may have the entry's letter and no answer was recorded.
    bool isInFlight(const Fate &fate) const;
    static QList<InterruptedRun> readFolder(const QString &folder);

    QString m_path;
    QDateTime m_started;
    int m_version = 1;
    bool m_finished = false;
    QByteArray m_letter;
    QByteArray m_list;
    QString m_resultsPath;
    RunIdentity m_identity;
    QDateTime m_newerRunStarted;
    QList<int> m_rows;
    QMap<int, Fate> m_fates;
    QList<Ended> m_ended;
    QMap<int, QList<SentFile>> m_files;
};
