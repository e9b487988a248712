// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// The values a mailing run hands out with its events, so that the report,
// the results file and the journal each read what happened instead of
// parsing report lines.

// One entry's turn in the run: where it stands and what the user wrote.
struct RunEntry
{
    // Its row in the recipient list when the run began.
    int row = -1;
    // Its place among the entries checked at Start, from 1 ("Отсылка k/N").
    int place = 0;
    // The entry as the list holds it, "address[name]".
    QString text;
    // The address the letter goes to, parsed once.
    QString address;
    // Deliveries it has had, this one included.
    int attempts = 0;
    // Connections refused for their certificate, which the user was asked
    // about: not attempts of their own, but counted in «Попыток».
    int trustAsked = 0;
    // Run clock time before which a retry does not start.
    qint64 due = 0;
    // RetryLater only: the pause before the next try and the tries allowed.
    qint64 retryInMs = 0;
    int retryLimit = 0;
    // The names of the recipient's own files the letter carries, as filled
    // in; empty when the letter has none.
    QStringList files;
    // Their contents' SHA-256 digests (hex), in the same order, as sent.
    QStringList fileDigests;
};

// How one entry's turn ended.
enum class EntryResult {
    // The server took the letter.
    Sent,
    // Refused for good (or no letter could be made for it).
    Failed,
    // The connection could not be made: the run ends after it.
    ConnectionFailed,
    // An address that cannot be sent to; nothing was tried.
    Skipped,
    // An earlier entry of the run has the same address: one letter each.
    Repeated,
    // Cut off by Stop, a close or the run's end before the server took it.
    Interrupted,
    // The letter went out whole but no answer came: the server may have it.
    // Never sent again without the user's choice.
    Unknown,
    // A temporary failure: the entry is tried again later in the run.
    RetryLater,
    // The server's certificate is not trusted: the user is asked, and the
    // entry goes again or ends as ConnectionFailed.
    AwaitingTrust,
    // The server turned the connection away for the number already open:
    // the run goes on with fewer and the entry goes again.
    FewerConnections,
};

// Whether an entry's turn is over for this run.
inline bool isFinal(EntryResult result)
{
    return result != EntryResult::RetryLater && result != EntryResult::AwaitingTrust
        && result != EntryResult::FewerConnections;
}

// What the run waits for between letters.
enum class WaitKind { Pause, PerHour, PerDay, Retry };

// The end of a run, for the summary and the command line's exit status.
struct RunSummary
{
    // Entries checked at Start.
    int checked = 0;
    int sent = 0;
    // A run that goes on with an interrupted mailing: the letters its
    // earlier runs sent and the mailing's entries in all, so that the
    // summary counts the whole mailing. Both 0 for a mailing of its own.
    int sentBefore = 0;
    int mailingTotal = 0;
    // Checked entries whose letter did not go out (refused, skipped, cut
    // off, never reached); unknown and repeated ones are counted apart.
    int notSent = 0;
    int unknown = 0;
    // Entries skipped because an earlier one has the same address.
    int repeated = 0;
    int deliveries = 0;
    bool stopped = false;
    // The run ended before its first delivery on a check of the letter or
    // the settings (the error says which).
    bool refusedBeforeSending = false;
    // The server refused the login: the run stopped at the first refusal.
    bool loginRefused = false;
    QString error;
    QString resultsPath;
};

Q_DECLARE_METATYPE(RunEntry)
Q_DECLARE_METATYPE(RunSummary)
