// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunTally.h"

#include <utility>

RunTally::RunTally(QObject *parent)
    : QObject(parent)
{ }

void RunTally::begin(int checked)
{
    m_summary = {};
    m_summary.checked = checked;
    m_earlierUnknown = 0;
    m_entriesDone = 0;
    m_progressBefore = 0;
    m_runFailures.clear();
}

int RunTally::continueMailing(int sentBefore, int total)
{
    m_summary.sentBefore = sentBefore;
    m_summary.mailingTotal = qMax(total, m_summary.checked + m_summary.sentBefore);
    m_progressBefore = m_summary.mailingTotal - m_summary.checked;
    emit progressRangeChanged(m_summary.mailingTotal);
    emit progressPositionChanged(m_progressBefore);
    return m_summary.mailingTotal;
}

void RunTally::count(const RunEntry &entry, EntryResult result)
{
    switch (result) {
    case EntryResult::Sent:
        ++m_summary.sent;
        break;
    case EntryResult::Unknown:
        ++m_summary.unknown;
        break;
    case EntryResult::Failed:
    case EntryResult::ConnectionFailed:
    case EntryResult::Interrupted:
        // An invalid address would fail again: it is for the user to fix.
        m_runFailures.append(qMakePair(entry.row, entry.text));
        break;
    case EntryResult::Repeated:
        ++m_summary.repeated;
        break;
    case EntryResult::Skipped:
    case EntryResult::RetryLater:
    case EntryResult::AwaitingTrust:
    case EntryResult::FewerConnections:
        break;
    }
    if (isFinal(result) && entry.attempts + entry.trustAsked > 0 && result != EntryResult::Unknown)
        ++m_summary.deliveries;
    // The progress bar counts the entries of the run whose turn is over,
    // whatever the number of connections; the unknown ones an interrupted
    // run left (no place in this run) were counted before it.
    if (isFinal(result) && entry.place > 0)
        emit progressPositionChanged(m_progressBefore + ++m_entriesDone);
}

const RunSummary &RunTally::finish(bool stopped, const QString &error, const QString &resultsPath)
{
    m_failures = std::exchange(m_runFailures, {});
    // A repeated address had its letter through the first entry with it.
    m_summary.notSent = qMax(
        0, m_summary.checked - m_summary.sent - m_summary.repeated - (m_summary.unknown - m_earlierUnknown));
    m_summary.stopped = stopped;
    m_summary.error = error;
    m_summary.resultsPath = resultsPath;
    return m_summary;
}
