// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttachmentWatch.h"
#include "CertificateTrustDialogue.h"
#include "CloseDuringRun.h"
#include "ConnectionPool.h"
#include "DeliverySignIn.h"
#include "DuplicateAddresses.h"
#include "EngineSettings.h"
#include "InterruptedRun.h"
#include "LetterForRecipient.h"
#include "MailingOutputs.h"
#include "PaceGovernor.h"
#include "RetryQueue.h"
#include "RunEntries.h"
#include "RunEvents.h"
#include "RunLetterCheck.h"
#include "RunReport.h"
#include "RunTally.h"
#include "UnreachableServerQuestion.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class CertificateTrustStore;
class LetterSource;
class Prompter;
class RecipientList;
class RunClock;
struct MailSettings;

// The mailing run: the Start command's checks, the walk over the entries
// checked at Start, the Stop command and the close query. It only puts its
// parts in order: the entries in the order their turns come (RunEntries),
// the letter checked before anything goes out (RunLetterCheck) and made for
// each recipient (LetterForRecipient), the sign-in before a delivery
// (DeliverySignIn), the connections (ConnectionPool), the pace
// (PaceGovernor), the retries (RetryQueue), the certificate questions
// (CertificateTrustDialogue), the question whether to go on when the server
// does not answer (UnreachableServerQuestion), the close during a run
// (CloseDuringRun), the journal and results table of the mailing
// (MailingOutputs) and the count (RunTally); what a delivery's outcome means
// is decided by DeliveryVerdict. What happens leaves as typed events; the
// journal and results table, the count and the report (RunReport) each
// listen to them.
//
// The walk is driven by the event loop: each entry starts a delivery and
// returns; the delivery's answer carries the walk on. A wait for the pace or
// for the user's answer is a state of the run, never a nested loop, so Stop,
// a close or a dialog can come at any time.
class MailingRun : public QObject
{
    Q_OBJECT
public:
    enum class CloseAnswer {
        // No run: the window may close now.
        Close,
        // The user is asked; on Yes the run stops and closeConfirmed()
        // follows its end.
        Asked,
        // The run is stopping for the close: closeConfirmed() follows its end.
        CloseAfterRun,
    };
    using DeliveryFactory = ConnectionPool::DeliveryFactory;
    using PrepareError = DeliverySignIn::Error;
    using PrepareDelivery = DeliverySignIn::Prepare;
    using LoginRefused = DeliverySignIn::Renew;

    // settings are the applied ones; read afresh for every entry, so a change
    // applied during a run counts from the next entry on. All the references
    // must outlive the run. delivery is the first connection's.
    MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
        Delivery &delivery, Prompter &prompter, QObject *parent = nullptr);
    ~MailingRun() override;

    // A run is under way: from a Start that passed its checks to the summary.
    bool isActive() const { return m_active; }
    // Successful deliveries of the current or last run.
    int sentCount() const { return m_tally.summary().sent; }
    // Letters of the current or last run that went out whole without an
    // answer in time: the server may have kept them.
    int unknownCount() const { return m_tally.summary().unknown; }
    // Entries of the current or last run skipped because an earlier entry
    // has the same address.
    int repeatedCount() const { return m_tally.summary().repeated; }
    // The summary of the last run that ended.
    const RunSummary &lastSummary() const { return m_tally.summary(); }

    // The Start command: the checks, then the run begins and this returns at
    // once. Refused while a run is under way.
    void start();
    // The Stop command: no new delivery. With one connection the delivery
    // under way finishes; with several, every delivery under way is cut off.
    void requestStop();
    // The main window's close query; the question does not wait. Without
    // asking (the program was told to end), a run under way stops as if the
    // user had said yes.
    CloseAnswer closeQuery(bool askUser = true);

    static QString timestamp(const QDateTime &moment) { return RunReport::timestamp(moment); }
    // Tests fix the time the report lines and results rows carry.
    void setClock(std::function<QDateTime()> clock);
    // The time pauses and limits are measured in; not owned, must outlive
    // the run; nullptr goes back to the real one.
    void setRunClock(RunClock *clock) { m_pace.setClock(clock); }

    // The accepted certificates: put into every request, and where one the
    // user accepts is saved. Not owned; without one, an accepted certificate
    // holds for this run only.
    void setTrustStore(CertificateTrustStore *store) { m_trust.setStore(store); }
    // The first pause before a letter that failed for now is tried again;
    // each further pause is four times the one before. 30 s unless set.
    // The results file of the next runs; empty (the default) gives a new
    // file per run at ResultsFile::defaultPath().
    void setResultsPath(const QString &path) { m_outputs.setResultsPath(path); }
    // The results file of the current or last run; empty when none was written.
    QString lastResultsPath() const { return m_outputs.results().path(); }
    // Where each run writes its journal; empty (the default): no journal.
    void setJournalFolder(const QString &folder) { m_outputs.setJournalFolder(folder); }
    // The addresses not to write to: their entries are passed over with the
    // reason. None by default.
    void setSuppressed(RunEntries::Suppressed suppressed) { m_suppressed = std::move(suppressed); }
    QString journalPath() const { return m_outputs.journal().path(); }

    // The next Start goes on with an interrupted run: the same journal and
    // results table, and the letter must be the one it was sending (the user
    // is asked otherwise). The caller checks the entries to send
    // (InterruptedRun::checkRowsToSend). Entries of unknown fate that are not
    // sent again get their row in the results table as unknown.
    void continueInterrupted(const InterruptedRun &interrupted, bool resendUnknown)
    {
        m_outputs.continueInterrupted(interrupted, resendUnknown);
    }
    // A run that ends with letters left to send (Stop, a close, an error)
    // leaves its journal open to go on. With this set (the window), the
    // next Start goes on with it: the entries left are checked and the
    // others unchecked, unless the list has changed by then.
    void setContinueAfterStop(bool on) { m_outputs.setContinueAfterStop(on); }

    // What the checks before the run do when recipients' own files are
    // missing (see RunLetterCheck); asked by default.
    void setMissingFiles(RunLetterCheck::MissingFiles missing, const QString &hint = QString())
    {
        m_letterCheck.setMissingFiles(missing, hint);
    }

    // Makes the deliveries of the connections after the first, as many as
    // the settings ask for at the start of a run (kept for later runs).
    void setDeliveryFactory(DeliveryFactory factory) { m_pool.setFactory(std::move(factory)); }
    // Connections of the current or last run.
    int connectionCount() const { return m_pool.size(); }
    // Where a sign-in would fetch the credentials of each delivery.
    void setPrepareDelivery(PrepareDelivery prepare) { m_signIn.setPrepare(std::move(prepare)); }
    void setLoginRefused(LoginRefused refused) { m_signIn.setRenew(std::move(refused)); }

    // The last run left entries whose letter did not go out (refused, or cut
    // off by Stop or an error).
    bool hasFailures() const { return !m_tally.failures().isEmpty(); }
    // Checks exactly those entries (where the list still holds them at the
    // same row) and unchecks the rest, so the next Start sends to them alone.
    void markFailed();

signals:
    // The run's typed events, in the order they happen.
    void runStarted(int checked, int connections);
    // An entry's turn: its delivery is about to start (or it is passed over).
    void entryStarted(const RunEntry &entry);
    // The entry's letter is written but for its closing ".": from now on the
    // server may take it. Its journal record is made before the "." leaves.
    void entryLetterEnding(const RunEntry &entry);
    // A line of the delivery under way (the SMTP client's), password masked.
    void deliveryStatus(const RunEntry &entry, const QString &line);
    void entryFinished(const RunEntry &entry, EntryResult result, const QString &reason, int attempts);
    // A wait of ms begins before the next letter.
    void waiting(WaitKind kind, qint64 ms);
    void runFinished(const RunSummary &summary);
    // The run ended with entries left to send: its journal can go on (with
    // --resume, «Продолжить» at the next start, or Start in the window).
    void leftToContinue(int entriesLeft);

    // The facts the report tells besides the entries' turns.
    // The run ended before its first letter (why: reason).
    void runRefused(const QString &reason);
    // The run goes on with a mailing begun at started: sentBefore of total
    // were sent, left are this run's.
    void mailingContinued(const QDateTime &started, int sentBefore, int total, int left);
    // The addresses of unknown fate the interrupted run left, one a line.
    void earlierUnknown(const QString &lines);
    // What is left of a wait; next is the entry a retry waits for.
    void countdown(WaitKind kind, qint64 msLeft, const QString &next);
    // An attached file was replaced during the run (told once per file).
    void attachmentReplaced(const QString &file);
    // The server refused the entry's access token; the letter goes again
    // with a renewed one.
    void loginRenewed(const RunEntry &entry, const QString &reason);
    void certificateAccepted(const QString &host);
    // The accepted certificate could not be saved (why: error).
    void certificateNotSaved(const QString &error);
    // The user chose to stop after deliveries the server did not answer.
    void stoppedUnanswered();
    // The next Start goes on with the run just ended: left entries are
    // checked.
    void continuationOffered(int left);

    // What the window shows; the lines, status and title come from the
    // run's report.
    void sendingActiveChanged(bool active);
    // The run's start clears the report log.
    void reportCleared();
    void reportLine(const QString &line);
    void statusTextChanged(const QString &text);
    void titleChanged(const QString &title);
    void progressVisibleChanged(bool visible);
    void progressRangeChanged(qint64 maximum);
    void progressPositionChanged(qint64 position);
    // The entry the run is at; the end of the run goes back to row 0.
    void currentRecipientChanged(int row);
    // The run has written its summary and is no longer active.
    void finished();
    // A close confirmed during the run may now go ahead: the run has ended.
    void closeConfirmed();

private:
    bool validateBeforeSend();
    void beginRun();
    void bodyArrived(const QString &body);
    // The run ends before its first letter (why: error).
    void refuseBeforeSending(const QString &error, bool letterChanged = false);
    void letterConfirmed();
    // The run goes on with interrupted: counts, repeats and unknown entries.
    void carryOn(const InterruptedRun &interrupted);
    void scheduleStep();
    // Starts deliveries while connections are free, or ends the run.
    void step();
    void deliver(RunEntry entry, ConnectionPool::Connection &connection);
    void deliveryFinished(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome);
    void endWithError(const RunEntry &entry, const QString &error);
    // The sign-in gave no credentials for the connection's letter.
    void signInFailed(ConnectionPool::Connection *connection, const QString &message);
    // The server refused a prepared login that is worth preparing again.
    bool renewLogin(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome);
    void letterEnding(ConnectionPool::Connection *connection);
    // The server refused the login: the run stops at once.
    void loginRefused(RunEntry entry, const QString &reason);
    // Ends the run with runError once the deliveries under way are over;
    // entry did not go out and stays to be sent.
    void stopBeforeNextLetter(RunEntry entry, const QString &reason, const QString &runError);
    void startWait(const RunEntry &entry, qint64 deadline, WaitKind kind);
    void trustGranted(const QString &host, const QList<CertificateTrustDialogue::Question> &again);
    void certificateDeclined(const CertificateTrustDialogue::Question &question,
        const QList<CertificateTrustDialogue::Question> &unasked);
    void endRun();
    void setActive(bool active);
    static QString connectionError(const ConnectionPool::Connection &connection, const QString &reason);

    const MailSettings &m_settings;
    RecipientList &m_recipients;
    LetterSource &m_letter;
    Prompter &m_prompter;
    ConnectionPool m_pool;
    PaceGovernor m_pace;
    RetryQueue m_retries;
    CertificateTrustDialogue m_trust;
    MailingOutputs m_outputs;
    UnreachableServerQuestion m_unreachable;
    RunTally m_tally;
    RunEntries m_entries;
    RunReport m_report;
    LetterForRecipient m_letterFor;
    RunLetterCheck m_letterCheck;
    CloseDuringRun m_close;
    // Attached files replaced during the run are reported once.
    AttachmentWatch m_attachmentWatch;
    // Which entry of the run has each address first.
    DuplicateAddresses m_duplicates;
    RunEntries::Suppressed m_suppressed;
    DeliverySignIn m_signIn;
    std::function<QDateTime()> m_clock;

    // The settings of the run, checked at Start and read again per entry.
    EngineSettings m_engine;
    bool m_active = false;
    bool m_stopRequested = false;
    // The letter is made and the outputs are open: the walk may go.
    bool m_letterReady = false;
    // Counts up with every run, so that late answers of an earlier run are
    // told apart.
    int m_generation = 0;
    // The error that ended the walk, shown once the run is wound up.
    std::optional<QString> m_runError;
};
