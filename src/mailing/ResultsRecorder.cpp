// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsRecorder.h"

#include "AddressUtils.h"

// Writes the rows of a mailing run's results table, each stamped by m_clock. A successful open()
// has to come first, since record() drops entries while no file is open. Failures to create or
// write the file go out through the problem signal, so a broken results file does not stop the
// mailing.
ResultsRecorder::ResultsRecorder(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

bool ResultsRecorder::open(const QString &path)
{
    // Cleared before the attempt, so a failed open leaves no path from an earlier run; close()
    // keeps the path.
    m_path.clear();
    const QString chosen = path.isEmpty() ? ResultsFile::defaultPath(m_clock()) : path;
    QString error;
    if (!m_file.open(chosen, &error)) {
        emit problem(tr("Файл результатов не создан: %1").arg(error));
        return false;
    }
    m_path = m_file.path();
    return true;
}

void ResultsRecorder::close()
{
    m_file.close();
}

QString ResultsRecorder::outcomeText(EntryResult result)
{
    switch (result) {
    case EntryResult::Sent:
        return tr("отправлено");
    case EntryResult::Skipped:
        return tr("пропущен (неправильный адрес)");
    case EntryResult::Interrupted:
        return tr("прервано");
    case EntryResult::Unknown:
        return tr("неизвестно (сервер мог принять письмо)");
    case EntryResult::Failed:
    case EntryResult::ConnectionFailed:
    case EntryResult::RetryLater:
    case EntryResult::AwaitingTrust:
        break;
    }
    // Without a default label, compiler switch warnings can point out a new EntryResult value that
    // has no text here.
    return tr("ошибка");
}

void ResultsRecorder::record(const RunEntry &entry, EntryResult result, const QString &reason, int attempts)
{
    // Results that are not final leave no row.
    if (!isFinal(result) || !m_file.isOpen())
        return;
    ResultsFile::Row row;
    row.time = m_clock();
    row.address = entry.address;
    row.name = AddressUtils::recipientName(entry.text);
    row.outcome = outcomeText(result);
    row.attempts = attempts;
    row.reason = reason;
    QString error;
    if (!m_file.append(row, &error)) {
        // The run goes on; the file keeps the rows written so far.
        emit problem(tr("Файл результатов больше не пишется: %1").arg(error));
        // Once closed, the file fails the isOpen() check above, so later entries are dropped
        // without repeating the problem.
        m_file.close();
    }
}
