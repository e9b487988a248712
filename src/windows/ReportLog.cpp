// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportLog.h"

#include "ReportText.h"

// Keeps the log in two lists: the lines the view knows as rows, and those still waiting. append()
// adds to the waiting list, and flush() moves all of it over in one insertion, at once in a short
// log or when the single-shot timer fires in a long one. rowCount() and data() speak for the rows
// alone.
ReportLog::ReportLog(QObject *parent)
    : QAbstractListModel(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ReportLog::flush);
}

int ReportLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ReportLog::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return m_lines.at(index.row());
}

QStringList ReportLog::lines() const
{
    return m_waiting.isEmpty() ? m_lines : m_lines + m_waiting;
}

void ReportLog::append(const QString &line)
{
    // Whatever a line holds from outside (a table's cell, a file's name, a
    // server's words), it stays one row.
    m_waiting.append(ReportText::oneLine(line));
    if (m_lines.size() < ImmediateRows) {
        flush();
        return;
    }
    // A running timer is left alone. Restarting it at each line would put the flush off for as
    // long as lines came faster than FlushMs.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ReportLog::flush()
{
    m_flushTimer.stop();
    if (m_waiting.isEmpty())
        return;
    const int first = int(m_lines.size());
    // The last row is inclusive: with 1000 rows and 3 lines waiting, the new rows are 1000 to
    // 1002.
    beginInsertRows({}, first, first + int(m_waiting.size()) - 1);
    m_lines.append(m_waiting);
    m_waiting.clear();
    endInsertRows();
    emit linesShown();
}

void ReportLog::clear()
{
    m_flushTimer.stop();
    m_waiting.clear();
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
