// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "SheetLimits.h"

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

    // Non-empty cells and their characters are kept up to the limits, so
    // that a small file cannot fill the memory.
    explicit SheetGrid(const SheetLimits &limits);

    // False when the cell lies outside the sheet or the grid is full.
    // Control characters are taken out of the text (SheetValue::cleanText).
    bool setCell(int row, int column, const QString &value);
    void merge(int firstRow, int firstColumn, int lastRow, int lastColumn);
    // True once a cell did not fit in the limits.
    bool full() const { return m_full; }
    // Characters a cell may still have before the grid is full.
    qsizetype charactersLeft() const { return m_limits.characters - m_characters; }

    // numbers, when given, gets each row's number on the sheet (1 for the
    // first). False when merged ranges would spread their values over more
    // cells than the limit.
    bool rows(QList<QStringList> *rows, QList<int> *numbers = nullptr) const;

private:
    struct Range
    {
        int firstRow, firstColumn, lastRow, lastColumn;
    };
    QMap<int, QMap<int, QString>> m_rows;
    QList<Range> m_merged;
    SheetLimits m_limits;
    qsizetype m_cells = 0;
    qsizetype m_characters = 0;
    bool m_full = false;
};
