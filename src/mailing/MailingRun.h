// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AttachmentWatch.h"
#include "Delivery.h"
#include "LetterTemplate.h"
#include "ResultsFile.h"
#include "RunClock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CertificateTrustStore;
class LetterSource;
class Prompter;
class RecipientList;
struct MailSettings;

// The mailing run: the Start command's checks and its walk over the recipient
// list, the Stop command and the close query. The walk is driven by the event
// loop: each entry starts a delivery and returns; the delivery's answer writes
// the outcome and queues the step to the next checked entry. So the windows
// stay responsive, and Stop, a close or a modal dialog can come at any time.
//
// Before the first delivery the subject, letter and unsubscribe address are
// checked as templates against every checked entry's fields; each letter is
// then filled in for its entry. Letters are paced (a pause between them, a
// limit per rolling hour); a temporary failure goes to the end of the run and
// is tried again after a growing pause. Every outcome becomes a row of the
// run's results file.
//
// With a delivery factory and more than one connection in the settings, the
// run keeps that many deliveries in flight, each with a delivery of its own.
// Each entry's report lines are then held back and written as one block when
// its delivery ends, so that the blocks of parallel deliveries do not mix.
class MailingRun : public QObject
{
    Q_OBJECT
public:
    enum class CloseAnswer {
        // No run: the window may close now.
        Close,
        // The user confirmed: the run stops and closeConfirmed() follows its end.
        CloseAfterRun,
        // The user declined: the run goes on.
        StayOpen,
    };

    // settings are the applied ones; they are read afresh for every entry, so
    // a change applied during a run counts from the next entry on. All the
    // references must outlive the run. delivery is the first connection's.
    MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
        Delivery &delivery, Prompter &prompter, QObject *parent = nullptr);
    // Cuts a delivery still under way short.
    ~MailingRun() override;

    // A run is under way: from a Start that passed its checks to the summary.
    bool isActive() const { return m_active; }
    // Successful deliveries of the current or last run.
    int sentCount() const { return m_sentCount; }
    // Letters of the current or last run that went out whole without an
    // answer in time: the server may have kept them.
    int unknownCount() const { return m_unknownCount; }

    // The Start command: the checks, then the run begins and this returns at
    // once. Refused while a run is under way.
    void start();
    // The Stop command: the walk ends before its next entry. With one
    // connection the delivery under way finishes; with several, every
    // delivery under way is cut off.
    void requestStop();
    // The main window's close query.
    CloseAnswer closeQuery();

    // Date and time as report lines carry them, in the Russian form
    // "15.12.2026 08:12:01" whatever the system locale.
    static QString timestamp(const QDateTime &moment);
    // Tests fix the time the report lines carry.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The time pauses and limits are measured in; not owned, must outlive
    // the run; nullptr goes back to the real one.
    void setRunClock(RunClock *clock);

    // The accepted certificates: put into every request, and where a
    // certificate the user accepts during the run is saved. Not owned; without
    // one, an accepted certificate holds for this run only.
    void setTrustStore(CertificateTrustStore *store) { m_trustStore = store; }
    // The first pause before a letter that failed for now is tried again;
    // each further pause is four times the one before. 30 s unless set.
    void setRetryPause(int seconds) { m_retryPauseSeconds = qMax(0, seconds); }
    // The results file of the next runs; empty (the default) gives a new
    // file per run at ResultsFile::defaultPath().
    void setResultsPath(const QString &path) { m_resultsPath = path; }
    // The results file of the current or last run; empty when none was written.
    QString lastResultsPath() const { return m_lastResultsPath; }

    // Makes the deliveries of the connections after the first, as many as
    // MailSettings::connections asks for at the start of a run (they are
    // kept for later runs). Without a factory every run has one connection.
    // An SmtpDelivery made here shares the first one's attachment cache when
    // that is an SmtpDelivery too, so each file is encoded once per run.
    using DeliveryFactory = std::function<std::unique_ptr<Delivery>()>;
    void setDeliveryFactory(DeliveryFactory factory) { m_deliveryFactory = std::move(factory); }
    // Connections of the current or last run: fewer than asked for once the
    // server turned some away for their number.
    int connectionCount() const { return m_connectionLimit; }

    // The last run left entries whose letter did not go out (refused, or cut
    // off by Stop or an error).
    bool hasFailures() const { return !m_failures.isEmpty(); }
    // Checks exactly those entries (where the list still holds them at the
    // same row) and unchecks the rest, so the next Start sends to them alone.
    void markFailed();

signals:
    void sendingActiveChanged(bool active);
    // The run's start clears the report log.
    void reportCleared();
    // One line for the end of the report log.
    void reportLine(const QString &line);
    void statusTextChanged(const QString &text);
    // The application title during the run ("Отсылка 1/3").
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
    // One entry's turn: its row and text as the run found them, and how many
    // deliveries it has had.
    struct Job
    {
        int row = -1;
        QString entry;
        int attempts = 0;
        // Run clock time before which a retry does not start.
        qint64 due = 0;
    };
    // One connection: its delivery and the entry it is sending to.
    struct Slot
    {
        Delivery *delivery = nullptr;
        // Null for the first connection, whose delivery the caller owns.
        std::unique_ptr<Delivery> owned;
        bool delivering = false;
        Job job;
        // The server and password of the delivery under way.
        QString host;
        int port = 0;
        QString password;
        // Cancelled by Stop or a confirmed close.
        bool cutOff = false;
        // The entry's report lines, held back while others are delivered.
        QStringList lines;
    };
    // A delivery refused for an untrusted certificate, with the server and
    // password it used, for the report if the user declines.
    struct TrustQuestion
    {
        Job job;
        DeliveryOutcome outcome;
        QString host;
        int port = 0;
        QString password;
    };
    enum class WaitKind { Pause, PerHour, Retry };
    // An entry's final outcome, as its row in the results file names it.
    enum class Result { Sent, Failed, Skipped, Interrupted, Unknown };

    // What visiting one entry came to.
    enum class Visit {
        // A delivery is under way; its answer carries the walk on.
        Delivering,
        // Nothing to send to: on to the next entry.
        Passed,
        // An error ends the run.
        Failed,
    };

    bool validateBeforeSend();
    void beginRun();
    void endRun();
    void bodyArrived(const QString &body);
    void scheduleStep();
    // Visits entries up to the next delivery, or ends the run.
    void step();
    std::optional<Job> nextJob();
    // When the job's letter may start, by pause, hourly limit and retry time.
    qint64 dueTime(const Job &job, WaitKind *kind);
    void startWait(const Job &job, qint64 deadline, WaitKind kind);
    void waitTick(int generation);
    void endWait();
    Visit visitEntry(Job job, Slot &slot);
    void deliveryFinished(Slot *slot, const DeliveryOutcome &outcome);
    // The server refused a connection for the number open: fewer from now on.
    bool lowerConnectionLimit(Slot &slot);
    void askTrust();
    void prepareSlots();
    Slot &addSlot(Delivery &delivery);
    Slot *freeSlot() const;
    int deliveriesInFlight() const;
    // A report line of an entry: held in its slot's block with several
    // connections, written at once with one.
    void say(Slot &slot, const QString &line);
    void flushLines(Slot &slot);
    bool prepareTemplates();
    void openResults();
    void writeResult(const Job &job, Result result, const QString &reason);
    void finishResults();
    void setActive(bool active);
    QString now() const;
    static QString withoutPassword(const Slot &slot, const QString &text);
    static QString connectionError(const Slot &slot, const QString &reason);
    qint64 retryPauseMs(int attempts) const;
    static QString durationText(qint64 ms);
    static QString clockText(qint64 ms);

    const MailSettings &m_settings;
    RecipientList &m_recipients;
    LetterSource &m_letter;
    Delivery &m_delivery;
    Prompter &m_prompter;
    DeliveryFactory m_deliveryFactory;
    // Every connection's slot, the first one's first; m_slotCount of them
    // are used by the current run.
    std::vector<std::unique_ptr<Slot>> m_slots;
    int m_slotCount = 1;
    // The connections a new delivery may use: m_slotCount, lowered when the
    // server refuses a connection for the number already open.
    int m_connectionLimit = 1;
    // Several connections: each entry's lines go out as one block.
    bool m_blocks = false;
    std::function<QDateTime()> m_clock;
    RunClock m_ownRunClock;
    RunClock *m_runClock = &m_ownRunClock;
    CertificateTrustStore *m_trustStore = nullptr;
    // Certificates accepted in this run when there is no store.
    std::unique_ptr<CertificateTrustStore> m_sessionTrust;
    int m_retryPauseSeconds = 30;
    QString m_resultsPath;
    QString m_lastResultsPath;
    ResultsFile m_results;

    bool m_active = false;
    bool m_stopRequested = false;
    int m_sentCount = 0;
    int m_unknownCount = 0;

    // Attached files replaced during the run are reported once.
    AttachmentWatch m_attachmentWatch;
    // The letter, taken once per run before the first entry.
    QString m_body;
    LetterTemplate m_bodyTemplate;
    // Entries waiting for another try, in the order they failed.
    QList<Job> m_retries;
    // Jobs whose turn came but that wait (for the pace, a retry time or the
    // user's answer about a certificate) or were cut off by the run's end;
    // the first goes first.
    QList<Job> m_pendingJobs;
    // Deliveries refused for an untrusted certificate, waiting for the
    // user's answer in turn.
    QList<TrustQuestion> m_trustQuestions;
    bool m_waiting = false;
    int m_waitGeneration = 0;
    qint64 m_waitDeadline = 0;
    WaitKind m_waitKind = WaitKind::Pause;
    bool m_prompting = false;
    // Run clock times: the end and the start of the last delivery, and the
    // starts within the last hour.
    std::optional<qint64> m_lastDeliveryEnd;
    std::optional<qint64> m_lastDeliveryStart;
    QList<qint64> m_deliveryStarts;
    // Entries (row, text) whose letter did not go out: this run's and the last.
    QList<QPair<int, QString>> m_runFailures;
    QList<QPair<int, QString>> m_failures;
    // Rows the walk visits: the list's length when the run began.
    int m_positions = 0;
    // The next row to visit.
    int m_nextIndex = 0;
    // A confirmed close cuts a delivery that is still going after this timer.
    QTimer m_cutOffTimer;
    bool m_closeAfterRun = false;
    // The error that ended the walk, shown once the run is wound up.
    std::optional<QString> m_runError;
};
