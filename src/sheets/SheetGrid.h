// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The cells of one sheet as they are read, placed by row and column, and
// the merged ranges. rows() gives what the sheet shows: a merged range's
// value in each of its cells, no empty rows, and no title row above the
// table (one merged cell across the whole width).
class SheetGrid
{
public:
    // Spreadsheet programs allow no more; a file claiming more is damaged.
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    // Non-empty cells kept at most, so that a small file cannot fill the memory.
    static constexpr qsizetype MaxCells = 20'000'000;

    // False when the cell lies outside the limits.
    bool setCell(int row, int column, const QString &text);
    void merge(int firstRow, int firstColumn, int lastRow, int lastColumn);
    bool full() const { return m_cells >= MaxCells; }

    // numbers, when given, gets each row's number on the sheet (1 for the first).
    QList<QStringList> rows(QList<int> *numbers = nullptr) const;

private:
    struct Range
    {
        int firstRow, firstColumn, lastRow, lastColumn;
    };
    QMap<int, QMap<int, QString>> m_rows;
    QList<Range> m_merged;
    qsizetype m_cells = 0;
};
