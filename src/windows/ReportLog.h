// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QTimer>

// The lines of the report log. A model, so that the view draws only the rows
// in sight and a run of many thousand entries keeps the window quick.
//
// A list view lays out every row again whenever rows are inserted, so in a
// long log lines arriving one by one would cost a pass over the whole log
// each. Up to ImmediateRows rows a line becomes a row at once; beyond, new
// lines wait and become rows together every FlushMs. lines() has them all
// at once.
class ReportLog : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int ImmediateRows = 1000;
    static constexpr int FlushMs = 100;

    explicit ReportLog(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Every line, the waiting ones included.
    QStringList lines() const;
    void append(const QString &line);
    void clear();
    // Makes the waiting lines rows now.
    void flush();

signals:
    // Waiting lines became rows at the end of the model.
    void linesShown();

private:
    QStringList m_lines;
    QStringList m_waiting;
    QTimer m_flushTimer;
};
