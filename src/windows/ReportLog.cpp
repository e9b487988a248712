// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportLog.h"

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

void ReportLog::append(const QString &line)
{
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

void ReportLog::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
