// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientList.h"

// Holds the recipients as a flat Qt list model whose rows are the elements of m_entries.
// m_checkedCount is a running total that must equal the number of checked entries, so each method
// that changes a mark or removes or replaces entries adjusts it too. Single marks go through
// setData(), which keeps the total and the change signal together, while the bulk methods set the
// total outright. Changes to the set of rows are wrapped in Qt's begin and end calls, which
// attached views need to stay in step.
int RecipientList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RecipientList::data(const QModelIndex &index, int role) const
{
    // Rejects a row outside the list as well as an invalid index, so at() below is in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return e.text;
    case Qt::CheckStateRole:
        return e.checked ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool RecipientList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    Entry &e = m_entries[index.row()];
    if (role == Qt::CheckStateRole) {
        // A partially checked value counts as unchecked.
        const bool checked = value.value<Qt::CheckState>() == Qt::Checked;
        // The total moves only on a real change; setting the same mark twice would otherwise count
        // the entry twice.
        if (e.checked != checked) {
            e.checked = checked;
            m_checkedCount += checked ? 1 : -1;
            emit dataChanged(index, index, { Qt::CheckStateRole });
        }
        return true;
    }
    if (role == Qt::EditRole) {
        const QString text = value.toString();
        if (e.text != text) {
            // Only the text is replaced; the entry keeps its mark and its imported fields.
            e.text = text;
            emit dataChanged(index, index, { Qt::DisplayRole, Qt::EditRole });
        }
        return true;
    }
    return false;
}

Qt::ItemFlags RecipientList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without Qt::ItemIsEditable views open no editor of their own, though setData() accepts new
    // text from code.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QString RecipientList::entry(int row) const
{
    return row >= 0 && row < count() ? m_entries.at(row).text : QString();
}

bool RecipientList::isChecked(int row) const
{
    return row >= 0 && row < count() && m_entries.at(row).checked;
}

void RecipientList::setChecked(int row, bool checked)
{
    if (row >= 0 && row < count())
        setData(index(row), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void RecipientList::setAllChecked(bool checked)
{
    // An empty list has no last row, so the range given to dataChanged below would have invalid
    // ends.
    if (m_entries.isEmpty())
        return;
    for (Entry &e : m_entries)
        e.checked = checked;
    m_checkedCount = checked ? count() : 0;
    // One signal covers the whole range, instead of one per row as setChecked() would send.
    emit dataChanged(index(0), index(count() - 1), { Qt::CheckStateRole });
}

QStringList RecipientList::entries() const
{
    QStringList texts;
    texts.reserve(count());
    for (const Entry &e : m_entries)
        texts.append(e.text);
    return texts;
}

RecipientList::Fields RecipientList::fields(int row) const
{
    return row >= 0 && row < count() ? m_entries.at(row).fields : Fields();
}

QList<RecipientList::Fields> RecipientList::allFields() const
{
    QList<Fields> all;
    all.reserve(count());
    for (const Entry &e : m_entries)
        all.append(e.fields);
    return all;
}

void RecipientList::setEntries(const QStringList &entries, const QList<Fields> &fields)
{
    beginResetModel();
    m_entries.clear();
    m_entries.reserve(entries.size());
    // value(i) gives an empty map when fields is shorter than entries or left out.
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_entries.append({ entries.at(i), false, fields.value(i) });
    m_checkedCount = 0;
    endResetModel();
}

void RecipientList::setImported(const QStringList &entries, const QList<Fields> &fields)
{
    // The order matters: setEntries() leaves everything unchecked and the total at 0, and would
    // undo marks set before it.
    setEntries(entries, fields);
    setAllChecked(true);
}

void RecipientList::append(const QString &entry, bool checked)
{
    // The new row's number is the count before the append, so this must come before m_entries
    // changes.
    beginInsertRows({}, count(), count());
    m_entries.append({ entry, checked, {} });
    m_checkedCount += checked ? 1 : 0;
    endInsertRows();
}

void RecipientList::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    // The mark has to be read before removeAt(), after which this index holds the next entry or
    // none.
    m_checkedCount -= m_entries.at(row).checked ? 1 : 0;
    m_entries.removeAt(row);
    endRemoveRows();
}

void RecipientList::clear()
{
    // An already empty list sends no reset, so views keep their state.
    if (m_entries.isEmpty())
        return;
    beginResetModel();
    m_entries.clear();
    m_checkedCount = 0;
    endResetModel();
}
