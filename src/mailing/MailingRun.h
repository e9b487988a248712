// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class LetterSource;
class Prompter;
class RecipientList;
struct MailSettings;

// The mailing run: the Start command's checks and its walk over the recipient
// list, the Stop command and the close query. The walk is driven by the event
// loop: each entry starts a delivery and returns; the delivery's answer writes
// the outcome and queues the step to the next checked entry. So the windows
// stay responsive, and Stop, a close or a modal dialog can come at any time.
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
    // references must outlive the run.
    MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
        Delivery &delivery, Prompter &prompter, QObject *parent = nullptr);
    // Cuts a delivery still under way short.
    ~MailingRun() override;

    // A run is under way: from a Start that passed its checks to the summary.
    bool isActive() const { return m_active; }
    // Successful deliveries of the current or last run.
    int sentCount() const { return m_sentCount; }

    // The Start command: the checks, then the run begins and this returns at
    // once. Refused while a run is under way.
    void start();
    // The Stop command: the walk ends before its next entry.
    void requestStop();
    // The main window's close query.
    CloseAnswer closeQuery();

    // Date and time as report lines carry them, in the Russian form
    // "15.12.2026 08:12:01" whatever the system locale.
    static QString timestamp(const QDateTime &moment);
    // Tests fix the time the report lines carry.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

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
    Visit visitEntry(int index);
    void deliveryFinished(const DeliveryOutcome &outcome);
    void setActive(bool active);
    QString now() const;
    QString withoutPassword(QString text) const;

    const MailSettings &m_settings;
    RecipientList &m_recipients;
    LetterSource &m_letter;
    Delivery &m_delivery;
    Prompter &m_prompter;
    std::function<QDateTime()> m_clock;

    bool m_active = false;
    bool m_stopRequested = false;
    int m_sentCount = 0;

    // The letter, taken once per run before the first entry.
    QString m_body;
    // Rows the walk visits: the list's length when the run began.
    int m_positions = 0;
    // The next row to visit.
    int m_nextIndex = 0;
    // The entry under delivery: its row and its text as it was sent.
    int m_currentIndex = -1;
    QString m_currentEntry;
    QString m_currentHost;
    int m_currentPort = 0;

    bool m_delivering = false;
    // The password of the delivery under way, kept out of every report text.
    QString m_activePassword;
    // A confirmed close cuts a delivery that is still going after this timer.
    QTimer m_cutOffTimer;
    bool m_cutOff = false;
    bool m_closeAfterRun = false;
    // The error that ended the walk, shown once the run is wound up.
    std::optional<QString> m_runError;
};
