// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The recipient list: one entry per row, "address [name]" as the user wrote
// it, each with a check mark and, for entries imported from a table, the
// row's columns as fields for the letter's placeholders. One model for the whole program: the settings
// dialog shows and edits it, the mailing run walks it and clears the check
// mark of an entry that failed, the settings file stores its entries.
class RecipientList : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int count() const { return int(m_entries.size()); }
    QString entry(int row) const;
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    // Kept up to date with every change, so asking per entry of a long run is cheap.
    int checkedCount() const { return m_checkedCount; }

    using Fields = QMap<QString, QString>;
    // The columns of an imported row by name; empty for other entries.
    Fields fields(int row) const;
    QList<Fields> allFields() const;

    // Every entry's text in list order.
    QStringList entries() const;
    // Replaces the whole list; the new entries are unchecked. fields, when
    // given, holds one map per entry.
    void setEntries(const QStringList &entries, const QList<Fields> &fields = {});
    // Replaces the whole list with imported entries, all checked.
    void setImported(const QStringList &entries, const QList<Fields> &fields);
    void append(const QString &entry, bool checked = false);
    void remove(int row);
    void clear();

private:
    struct Entry
    {
        QString text;
        bool checked = false;
        Fields fields;
    };
    QList<Entry> m_entries;
    int m_checkedCount = 0;
};
