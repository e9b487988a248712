// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionPool.h"
#include "InterruptedRun.h"
#include "ResultsRecorder.h"
#include "RunJournal.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class RecipientList;
class RunIdentity;

// The journal and the results table of a mailing: opened new for a run of
// its own, or reopened for a run that goes on with an interrupted mailing;
// at the run's end left open to go on when letters are left to send.
class MailingOutputs : public QObject
{
    Q_OBJECT
public:
    explicit MailingOutputs(RecipientList &recipients, QObject *parent = nullptr);

    const RunJournal &journal() const { return m_journal; }
    ResultsRecorder &results() { return m_results; }
    const ResultsRecorder &results() const { return m_results; }
    // Tests fix the time the records carry.
    void setClock(std::function<QDateTime()> clock);

    // The results file of the next runs; empty: a new file per run.
    void setResultsPath(const QString &path) { m_resultsPath = path; }
    // Where each run writes its journal; empty: no journal.
    void setJournalFolder(const QString &folder) { m_journalFolder = folder; }
    const QString &journalFolder() const { return m_journalFolder; }

    // The next run goes on with interrupted.
    void continueInterrupted(const InterruptedRun &interrupted, bool resendUnknown);
    // With this set, a run that leaves letters to send is gone on with at
    // the next run, its entries left checked.
    void setContinueAfterStop(bool on) { m_continueAfterStop = on; }
    // The interrupted mailing the next run goes on with, if any.
    const std::optional<InterruptedRun> &continuing() const { return m_continuing; }
    // The entries of unknown fate go again in the continuation.
    bool resendUnknown() const { return m_resendUnknown; }
    // The next run is one of its own; the interrupted one stays on offer.
    void dropContinuation() { m_continuing.reset(); }
    // A continuation the run set up after a Stop is dropped when the user
    // changed the list, the marks or who sends (identity) since.
    void checkContinuation(const RunIdentity &identity);

    // Both closed before a run begins.
    void close();
    // Opens them for a run: continued is the interrupted mailing it goes on
    // with, or none for a new one whose journal starts with head(). False
    // when another process sends the same mailing.
    bool open(const std::function<RunJournal::Head()> &head, std::optional<InterruptedRun> *continued,
        QString *error);
    // The run is over: both are closed. The journal stays unfinished when
    // letters are left to send, and that mailing is returned.
    std::optional<InterruptedRun> finish();
    // After the run's end: with continue-after-stop set, the next run goes
    // on with leftOver, whose entries left are checked. False when not set.
    bool offerToContinue(const InterruptedRun &leftOver);
    // The entries of unknown fate interrupted left whose letter was under
    // way, as this run tells them.
    static QList<RunEntry> unknownInFlight(const InterruptedRun &interrupted);

    // Listen to the run's events: the journal first, so that its records go
    // to the disk in the order things happen to the entries.
    void entryBegins(const RunEntry &entry);
    void entryEnds(const RunEntry &entry, EntryResult result, const QString &reason, int attempts);
    // The letter of the connection's entry is about to end: its "." waits
    // until the journal's record of it is on the disk.
    void letterEnding(ConnectionPool::Connection *connection);

signals:
    // The run goes on without a journal (why: error).
    void journalUnavailable(const QString &error);

private:
    RecipientList &m_recipients;
    ResultsRecorder m_results;
    RunJournal m_journal;
    QString m_resultsPath;
    QString m_journalFolder;
    std::function<QDateTime()> m_clock;
    std::optional<InterruptedRun> m_continuing;
    bool m_resendUnknown = false;
    bool m_continueAfterStop = false;
    // The continuation was set up by the run itself after a Stop.
    bool m_continuingAfterStop = false;
};
