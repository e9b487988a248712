// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEvents.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class MailingRun;

// Turns a mailing run's events into what the user reads: the report lines
// of the window's log and of tarnwick-send, the status line and the window
// title. With several connections each entry's lines are held back and
// written as one block when its turn ends, so that the blocks of parallel
// deliveries do not mix.
class RunReport : public QObject
{
    Q_OBJECT
public:
    explicit RunReport(QObject *parent = nullptr);

    // Listens to the run's events. The wait before a letter needs the hourly
    // limit, and is the run's to pass on (waiting()).
    void follow(const MailingRun &run);

    // Date and time as report lines carry them, in the Russian form
    // "15.12.2026 08:12:01" whatever the system locale.
    static QString timestamp(const QDateTime &moment);
    // A pause in words ("45 с", "2 мин", "1 мин 5 с") and as a clock ("01:05").
    static QString durationText(qint64 ms);
    static QString clockText(qint64 ms);
    // «Дневной лимит исчерпан: следующее письмо в 09:12 (через 7 ч 05 мин)»,
    // the wait counted from now.
    static QString dayLimitText(const QDateTime &now, qint64 msLeft);

    // Tests fix the time the lines carry.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void runStarted(int checked, int connections);
    void entryStarted(const RunEntry &entry);
    // A line of the delivery under way for entry (the SMTP client's).
    void deliveryStatus(const RunEntry &entry, const QString &line);
    void entryFinished(const RunEntry &entry, EntryResult result, const QString &reason, int attempts);
    // A wait of ms begins before the next letter.
    void waiting(WaitKind kind, qint64 ms, int perHour);
    // What is left of the wait, for the status line; next is the entry a
    // retry waits for.
    void countdown(WaitKind kind, qint64 msLeft, const QString &next);
    void certificateAccepted(const QString &host);
    // The server refused the entry's access token (why: reason); the
    // letter goes again with a renewed one.
    void loginRenewed(const RunEntry &entry, const QString &reason);
    // An attached file was replaced during the run (told once per file).
    void attachmentReplaced(const QString &file);
    void certificateNotSaved(const QString &error);
    // The run ended before its first letter; reason says why.
    void runRefused(const QString &reason);
    // The run goes on with a mailing begun at started.
    void mailingContinued(const QDateTime &started, int sentBefore, int total, int left);
    // The addresses of unknown fate an interrupted run left, one a line.
    void earlierUnknown(const QString &lines);
    void journalUnavailable(const QString &error);
    // The user stopped the run after deliveries the server did not answer.
    void stoppedUnanswered();
    // The next Start goes on with the run just ended.
    void continuationOffered(int left);
    // A line from a part of the run that has its own words (the results file).
    void note(const QString &text);
    void runFinished(const RunSummary &summary);

signals:
    void line(const QString &text);
    void statusText(const QString &text);
    void title(const QString &text);

private:
    void say(int row, const QString &text);
    void flush(int row);
    QString now() const;

    std::function<QDateTime()> m_clock;
    int m_checked = 0;
    bool m_blocks = false;
    // Entries whose turn is under way, with their held-back lines.
    QSet<int> m_open;
    QHash<int, QStringList> m_held;
};
