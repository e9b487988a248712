// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The lines of the report log. A model, so that the view draws only the rows
// in sight and a run of many thousand entries keeps the window quick.
class ReportLog : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QStringList &lines() const { return m_lines; }
    void append(const QString &line);
    void clear();

private:
    QStringList m_lines;
};
