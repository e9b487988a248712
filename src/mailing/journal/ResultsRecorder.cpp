// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsRecorder.h"

#include "AddressUtils.h"
#include "InterruptedRun.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

ResultsRecorder::ResultsRecorder(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

// The path is cleared first and set again only on success, so after a failure path() is empty and
// problem() has told why.
bool ResultsRecorder::open(const QString &path)
{
    m_path.clear();
    QString error;
    bool opened = false;
    if (path.isEmpty()) {
        // A table of its own for every run, even for two begun in the same
        // second: made new, never appended to another run's.
        const QString base = ResultsFile::defaultPath(m_clock()).chopped(4);
        // The base name has lost its last four characters, the extension, so the number goes
        // before it: base.csv, then base_2.csv, up to base_100.csv.
        for (int n = 1; !opened && n <= 100; ++n) {
            const QString candidate = n == 1 ? base + u".csv"_s : base + u"_%1.csv"_s.arg(n);
            opened = m_file.open(candidate, &error, true);
            // No file of that name exists, so the name was not taken: the failure has another
            // cause, which a further number would not cure.
            if (!opened && !QFileInfo::exists(candidate))
                break;
        }
    } else {
        opened = m_file.open(path, &error);
    }
    if (!opened) {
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
    case EntryResult::Repeated:
        return tr("пропущен (повтор адреса)");
    case EntryResult::Interrupted:
        return tr("прервано");
    case EntryResult::Unknown:
        return tr("неизвестно (сервер мог принять письмо)");
    // Both failures that end a turn share the general word, and the reason column tells them
    // apart. The three results after them are not final, so record() returns before asking for
    // their text.
    case EntryResult::Failed:
    case EntryResult::ConnectionFailed:
    case EntryResult::RetryLater:
    case EntryResult::AwaitingTrust:
    case EntryResult::FewerConnections:
        break;
    }
    return tr("ошибка");
}

void ResultsRecorder::record(const RunEntry &entry, EntryResult result, const QString &reason, int attempts)
{
    // This also covers a table that append() closed after a failed write: later rows are dropped
    // without another problem().
    if (!isFinal(result) || !m_file.isOpen())
        return;
    ResultsFile::Row row;
    row.time = m_clock();
    row.address = entry.address;
    row.name = AddressUtils::recipientName(entry.text);
    row.outcome = outcomeText(result);
    row.attempts = attempts;
    row.reason = reason;
    row.files = entry.files.join(u", "_s);
    append(row);
}

bool ResultsRecorder::append(const ResultsFile::Row &row)
{
    QString error;
    if (!m_file.append(row, &error)) {
        // The run goes on; the file keeps the rows written so far.
        emit problem(tr("Файл результатов больше не пишется: %1").arg(error));
        m_file.close();
        return false;
    }
    return true;
}

// Rebuilds the table in a side file through the same open() and append() as a normal run, swaps it
// in, then opens it for the rows to come. Any failure returns false after problem() was emitted.
bool ResultsRecorder::openContinuing(const QString &path, const InterruptedRun &interrupted)
{
    // Written beside, then put in place whole: a crash now leaves the old table.
    const QString part = path + QStringLiteral(".part");
    // open() appends to an existing file, so a side file left by an earlier attempt would give
    // every row twice.
    QFile::remove(part);
    if (!open(part))
        return false;
    for (const InterruptedRun::Ended &ended : interrupted.ended()) {
        ResultsFile::Row row;
        // The time is the journal's, not the clock's: the row tells when the entry ended. The
        // files column stays unset, since an Ended carries no file names.
        row.time = ended.time;
        row.address = AddressUtils::recipientAddress(ended.entry).trimmed();
        row.name = AddressUtils::recipientName(ended.entry);
        row.outcome = outcomeText(ended.result);
        row.attempts = ended.attempts;
        row.reason = ended.reason;
        if (!append(row))
            return false;
    }
    m_file.close();
    // QFile::rename() does not replace an existing file, so the old table has to go first.
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        emit problem(
            tr("Файл результатов не создан: не удалось заменить «%1». Проверьте права на папку.").arg(path));
        return false;
    }
    // Opening again appends after the rebuilt rows and makes path() name the real table instead of
    // the side file.
    return open(path);
}
