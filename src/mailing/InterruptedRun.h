// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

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
// not end normally, so that it can go on. An entry whose delivery had begun
// and not ended has an unknown fate (the server may have the letter): it is
// never sent again unless the user asks for it.
class InterruptedRun
{
    Q_DECLARE_TR_FUNCTIONS(InterruptedRun)
public:
    // The newest journal in folder that has no finished mark, or nothing.
    static std::optional<InterruptedRun> findLatest(const QString &folder);
    // False with a Russian text when the file is no journal.
    static bool read(const QString &path, InterruptedRun *run, QString *error = nullptr);

    QString path() const { return m_path; }
    QDateTime started() const { return m_started; }
    bool isFinished() const { return m_finished; }
    QByteArray settingsDigest() const { return m_settings; }
    QByteArray letterDigest() const { return m_letter; }
    QByteArray listDigest() const { return m_list; }
    QString resultsPath() const { return m_resultsPath; }

    // Entries checked at the run's Start.
    int total() const { return int(m_rows.size()); }
    int sentCount() const;
    // Rows whose letter never went out and whose fate is known: never
    // attempted, or waiting for a retry or a certificate answer.
    QList<int> rowsToSend() const;
    // Entries (row, "address[name]") that may have reached the server.
    QList<QPair<int, QString>> unknown() const;
    // Only unknown entries that no later run has written as unknown yet.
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

    // Gives the run up: it is not offered again.
    bool abandon(QString *error = nullptr) const;

    // A digest of the list's entries in order, as the journal's head keeps it.
    static QByteArray listDigestOf(const QStringList &entries);

private:
    struct Fate
    {
        bool begun = false;
        // The delivery began and has not ended.
        bool inFlight = false;
        bool ended = false;
        EntryResult last = EntryResult::Interrupted;
        QString entry;
    };

    QString m_path;
    QDateTime m_started;
    bool m_finished = false;
    QByteArray m_settings;
    QByteArray m_letter;
    QByteArray m_list;
    QString m_resultsPath;
    QList<int> m_rows;
    QMap<int, Fate> m_fates;
    QList<Ended> m_ended;
};
