// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "RunState.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class RunHost;

// The mailing run: the Start command's checks and its walk over the recipient
// list, the Stop command and the close query. Each delivery runs through the
// Delivery object while this thread waits in a local event loop, so the
// windows stay responsive and Stop or a close can arrive during a delivery.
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

    MailingRun(RunHost &host, Delivery &delivery, QObject *parent = nullptr);

    const RunState &state() const { return m_state; }

    // The Start command. Returns when the run is over. Refused while a run
    // is under way.
    void start();
    // The Stop command: the walk ends before its next entry.
    void requestStop();
    // The main window's close query.
    CloseAnswer closeQuery();

    bool ValidateBeforeSend();
    int CountCheckedRecipients() const;
    void BeginRun();
    void EndRun();

    // Date and time as report lines carry them: the locale's short date,
    // a space and its long time without the time zone.
    static QString timestamp(const QDateTime &moment, const QLocale &locale = QLocale::system());
    // Tests fix the time the report lines carry.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void sendingActiveChanged(bool active);
    // A close confirmed during the run may now go ahead: the run has ended.
    void closeConfirmed();

private:
    // Delivers to the entry at this position; false when an error ends the run.
    bool sendEntry(int index, const QString &body);
    DeliveryOutcome deliver(const DeliveryRequest &request);
    void setSendingActive(bool active);
    void appendLine(const QString &line);
    QString now() const;
    QString withoutPassword(QString text) const;

    RunHost &m_host;
    Delivery &m_delivery;
    RunState m_state;
    std::function<QDateTime()> m_clock;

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
