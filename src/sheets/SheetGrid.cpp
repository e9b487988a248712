// SPDX-License-Identifier: GPL-3.0-or-later
#include "SheetGrid.h"

#include "SheetValue.h"

#include <algorithm>

// Collects a sheet's cells in a sparse map by row and column and turns them into plain rows of
// text. setCell() counts cells and characters against the limits, while merge() just notes ranges.
// rows() then works on a copy: it spreads merged values, drops titles from the top and packs what
// is left, so ranges may be noted before or after the cells they cover.
SheetGrid::SheetGrid(const SheetLimits &limits)
    : m_limits(limits)
{ }

bool SheetGrid::setCell(int row, int column, const QString &value)
{
    const QString text = SheetValue::cleanText(value);
    // A place outside the sheet does not set m_full, so a caller can tell a damaged file from one
    // that is too large by asking full().
    if (row < 0 || row >= MaxRows || column < 0 || column >= MaxColumns || m_full)
        return false;
    if (text.isEmpty())
        return true;
    // Cells sharing one text are counted in full: whoever uses the rows may
    // make each its own copy.
    if (m_cells >= m_limits.cells || text.size() > charactersLeft()) {
        m_full = true;
        return false;
    }
    QString &cell = m_rows[row][column];
    // A new map entry is a null string and a stored text is not, so a cell written twice counts
    // once; replacing 5 characters by 8 then adds 3.
    if (cell.isNull())
        ++m_cells;
    m_characters += text.size() - cell.size();
    cell = text;
    return true;
}

void SheetGrid::merge(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    firstRow = std::clamp(firstRow, 0, MaxRows - 1);
    lastRow = std::clamp(lastRow, firstRow, MaxRows - 1);
    firstColumn = std::clamp(firstColumn, 0, MaxColumns - 1);
    lastColumn = std::clamp(lastColumn, firstColumn, MaxColumns - 1);
    if (firstRow != lastRow || firstColumn != lastColumn)
        m_merged.append({ firstRow, firstColumn, lastRow, lastColumn });
}

bool SheetGrid::rows(QList<QStringList> *result, QList<int> *numbers) const
{
    QMap<int, QMap<int, QString>> cells = m_rows;
    // Which rows a title occupies: a merged range across every used column.
    int width = 0;
    for (const QMap<int, QString> &row : std::as_const(cells)) {
        if (!row.isEmpty())
            width = std::max(width, row.lastKey() + 1);
    }
    QList<int> titleRows;
    // Counts on from the cells already kept, the range's own first cell included: 10 kept cells
    // and a range of 3 in one row make 13.
    qsizetype added = m_cells;
    for (const Range &range : m_merged) {
        const QString value = cells.value(range.firstRow).value(range.firstColumn);
        if (value.isEmpty())
            continue;
        if (range.firstColumn == 0 && range.lastColumn + 1 >= width && width > 1
            && range.firstRow == range.lastRow && cells.value(range.firstRow).size() == 1)
            titleRows.append(range.firstRow);
        // Only rows in use take the value, and no more cells than the limit.
        const int lastColumn = std::min(range.lastColumn, width - 1);
        for (auto row = cells.lowerBound(range.firstRow); row != cells.end() && row.key() <= range.lastRow;
             ++row) {
            for (int column = range.firstColumn; column <= lastColumn; ++column, ++added) {
                if (added >= m_limits.cells)
                    return false;
                row->insert(column, value);
            }
        }
    }
    // Only titles above everything else are dropped; a table needs a row after them.
    std::sort(titleRows.begin(), titleRows.end());
    // Each title must be the first row left: titles in rows 0 and 1 above a table both go, one
    // below the header ends the loop and stays.
    for (int row : std::as_const(titleRows)) {
        auto first = cells.begin();
        while (first != cells.end() && first->isEmpty())
            first = cells.erase(first);
        if (first == cells.end() || first.key() != row || cells.size() < 2)
            break;
        cells.erase(first);
    }

    QList<QStringList> rows;
    if (numbers)
        numbers->clear();
    for (auto each = cells.cbegin(); each != cells.cend(); ++each) {
        const QMap<int, QString> &row = each.value();
        if (row.isEmpty())
            continue;
        // Sized to the last used column, so gaps stay empty and an index is the sheet's column;
        // rows can differ in length.
        QStringList values(row.lastKey() + 1);
        bool blank = true;
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            values[it.key()] = it.value();
            blank = blank && it.value().trimmed().isEmpty();
        }
        if (!blank) {
            rows.append(values);
            if (numbers)
                numbers->append(each.key() + 1);
        }
    }
    *result = std::move(rows);
    return true;
}
