// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttachmentWatch.h"
#include "CertificateTrustDialogue.h"
#include "ConnectionPool.h"
#include "DuplicateAddresses.h"
#include "EngineSettings.h"
#include "InterruptedRun.h"
#include "LetterForRecipient.h"
#include "PaceGovernor.h"
#include "ResultsRecorder.h"
#include "RetryQueue.h"
#include "RunEvents.h"
#include "RunJournal.h"
#include "RunReport.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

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
// parts in order: the letter for each recipient (LetterForRecipient), the
// connections (ConnectionPool), the pace (PaceGovernor), the retries
// (RetryQueue), the certificate questions (CertificateTrustDialogue). What
// happens leaves as typed events; the results table (ResultsRecorder), the
// journal (RunJournal) and the report (RunReport) each listen to them.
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
    // Why a delivery could not be prepared; empty when it could. A plain text
    // ends the run like a connection that could not be made, naming the
    // server. One of the sign-in ends it with the text as it is, and the
    // letter counts as never tried.
    struct PrepareError
    {
        PrepareError() = default;
        PrepareError(const QString &text)
            : text(text)
        { }
        static PrepareError signIn(const QString &text)
        {
            PrepareError error(text);
            error.ofSignIn = true;
            return error;
        }
        bool isEmpty() const { return text.isEmpty(); }

        QString text;
        bool ofSignIn = false;
    };
    // Called before each delivery with its request; answers, at once or
    // later, with the request to send (its credentials filled in) or with an
    // error that ends the run.
    using PrepareDelivery = std::function<void(const DeliveryRequest &request,
        std::function<void(const DeliveryRequest &ready, const PrepareError &error)>)>;
    // Asked when the server refused the login of a prepared delivery, with
    // the credential it used: true when preparing the letter again is worth
    // one more try (a renewed access token).
    using LoginRefused = std::function<bool(const QString &credential)>;

    // settings are the applied ones; read afresh for every entry, so a change
    // applied during a run counts from the next entry on. All the references
    // must outlive the run. delivery is the first connection's.
    MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
        Delivery &delivery, Prompter &prompter, QObject *parent = nullptr);
    ~MailingRun() override;

    // A run is under way: from a Start that passed its checks to the summary.
    bool isActive() const { return m_active; }
    // Successful deliveries of the current or last run.
    int sentCount() const { return m_summary.sent; }
    // Letters of the current or last run that went out whole without an
    // answer in time: the server may have kept them.
    int unknownCount() const { return m_summary.unknown; }
    // Entries of the current or last run skipped because an earlier entry
    // has the same address.
    int repeatedCount() const { return m_summary.repeated; }
    // The summary of the last run that ended.
    const RunSummary &lastSummary() const { return m_summary; }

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
    void setResultsPath(const QString &path) { m_resultsPath = path; }
    // The results file of the current or last run; empty when none was written.
    QString lastResultsPath() const { return m_results.path(); }
    // Where each run writes its journal; empty (the default): no journal.
    void setJournalFolder(const QString &folder) { m_journalFolder = folder; }
    QString journalPath() const { return m_journal.path(); }

    // The next Start goes on with an interrupted run: the same journal and
    // results table, and the letter must be the one it was sending (the user
    // is asked otherwise). The caller checks the entries to send
    // (InterruptedRun::checkRowsToSend). Entries of unknown fate that are not
    // sent again get their row in the results table as unknown.
    void continueInterrupted(const InterruptedRun &interrupted, bool resendUnknown);
    // A run that ends with letters left to send (Stop, a close, an error)
    // leaves its journal open to go on. With this set (the window), the
    // next Start goes on with it: the entries left are checked and the
    // others unchecked, unless the list has changed by then.
    void setContinueAfterStop(bool on) { m_continueAfterStop = on; }

    // Makes the deliveries of the connections after the first, as many as
    // the settings ask for at the start of a run (kept for later runs).
    void setDeliveryFactory(DeliveryFactory factory) { m_pool.setFactory(std::move(factory)); }
    // Connections of the current or last run.
    int connectionCount() const { return m_pool.size(); }
    // Where a sign-in would fetch the credentials of each delivery.
    void setPrepareDelivery(PrepareDelivery prepare) { m_prepareDelivery = std::move(prepare); }
    void setLoginRefused(LoginRefused refused) { m_loginRefused = std::move(refused); }

    // The last run left entries whose letter did not go out (refused, or cut
    // off by Stop or an error).
    bool hasFailures() const { return !m_failures.isEmpty(); }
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
    void addEarlierSends();
    void bodyArrived(const QString &body);
    bool prepareLetter(const QString &body);
    void letterConfirmed();
    bool openOutputs(QString *error);
    // A continuation that is for the window to drop (the list or who sends
    // changed since the Stop) starts a run of its own instead.
    void checkContinuation();
    void scheduleStep();
    // Starts deliveries while connections are free, or ends the run.
    void step();
    std::optional<RunEntry> nextEntry();
    bool stillListed(const RunEntry &entry) const;
    void passOver(const RunEntry &entry, EntryResult result, const QString &reason);
    void stopForClose();
    void deliver(RunEntry entry, ConnectionPool::Connection &connection);
    void deliveryFinished(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome);
    void endWithError(const RunEntry &entry, const QString &error);
    // The sign-in gave no credentials for the connection's letter.
    void signInFailed(ConnectionPool::Connection *connection, const QString &message);
    // The server refused a prepared login that is worth preparing again.
    bool loginRenewed(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome);
    // The server refused the login: the run stops at once.
    void letterEnding(ConnectionPool::Connection *connection);
    void loginRefused(RunEntry entry, const QString &reason);
    // Ends the run with runError once the deliveries under way are over;
    // entry did not go out and stays to be sent.
    void stopBeforeNextLetter(RunEntry entry, const QString &reason, const QString &runError);
    // Counts deliveries that got no answer from the server, one after the
    // other; at the third the walk pauses and the user is asked.
    void countConnectionFailure(
        const ConnectionPool::Connection &connection, const DeliveryOutcome &outcome, const QString &reason);
    void askWhetherToGoOn(const QString &question);
    void countResult(const RunEntry &entry, EntryResult result);
    void startWait(const RunEntry &entry, qint64 deadline, WaitKind kind);
    void certificateAccepted(const QString &host, const QList<CertificateTrustDialogue::Question> &again);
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
    ResultsRecorder m_results;
    RunJournal m_journal;
    RunReport m_report;
    LetterForRecipient m_letterFor;
    // Attached files replaced during the run are reported once.
    AttachmentWatch m_attachmentWatch;
    // Which entry of the run has each address first.
    DuplicateAddresses m_duplicates;
    PrepareDelivery m_prepareDelivery;
    LoginRefused m_loginRefused;
    std::function<QDateTime()> m_clock;

    QString m_resultsPath;
    QString m_journalFolder;
    std::optional<InterruptedRun> m_continuing;
    bool m_resendUnknown = false;
    bool m_continueAfterStop = false;
    // The continuation was set up by the run itself after a Stop.
    bool m_continuingAfterStop = false;

    // The settings of the run, checked at Start and read again per entry.
    EngineSettings m_engine;
    bool m_active = false;
    bool m_stopRequested = false;
    // The letter is made and the outputs are open: the walk may go.
    bool m_letterReady = false;
    // Entries of unknown fate an interrupted run left, written by this one.
    int m_earlierUnknown = 0;
    bool m_closeAfterRun = false;
    bool m_closeAsked = false;
    // Counts up with every run, so that late answers of an earlier run are
    // told apart.
    int m_generation = 0;
    RunSummary m_summary;
    // Entries of this run whose turn is over, and those of the mailing that
    // were over before it (a continuation): the progress bar's position.
    int m_entriesDone = 0;
    int m_progressBefore = 0;
    // The entries checked at Start that the walk has not reached yet.
    QList<RunEntry> m_queue;
    qsizetype m_queueNext = 0;
    // Entries whose turn came but that wait (for the pace, a certificate
    // answer) or were cut off by the run's end; the first goes first.
    QList<RunEntry> m_pending;
    // Entries (row, text) whose letter did not go out: this run's and the last.
    QList<QPair<int, QString>> m_runFailures;
    QList<QPair<int, QString>> m_failures;
    // A confirmed close cuts a delivery that is still going after this timer.
    QTimer m_cutOffTimer;
    // The error that ended the walk, shown once the run is wound up.
    std::optional<QString> m_runError;
    // Deliveries in a row that the server did not answer at all.
    int m_failedConnections = 0;
    // The question whether to go on after them is open: no new delivery.
    bool m_askingToGoOn = false;
};
