// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A recipient table: a spreadsheet's sheet (.xlsx, .ods) or its export as
// CSV or TSV (UTF-8 with or without byte-order mark, or windows-1251), a
// header row. Every row with an address becomes a list entry "address[name]"
// and keeps all its columns as fields for the letter's placeholders.
class RecipientTable
{
public:
    // Reads and parses a file. On failure gives false and, when asked, a
    // Russian text that says what to do.
    // A workbook gives its first sheet, or the one named sheetName. Any
    // other binary file is refused before anything is read from it.
    static bool readFile(
        const QString &path, RecipientTable *table, QString *error = nullptr, const QString &sheetName = {});
    // True for text (a CSV table, a list of addresses) or a file that cannot
    // be read; false for a workbook or any other binary file, which only
    // readFile reads or refuses.
    static bool isTextFile(const QString &path);
    static bool parse(QByteArrayView bytes, RecipientTable *table, QString *error = nullptr);
    // The columns and recipients of rows of cells, the first a header.
    static bool fromRows(QList<QStringList> rows, RecipientTable *table, QString *error = nullptr);

    // Header names in file order; without a header row (the first row already
    // holds an address) they are «Столбец 1», «Столбец 2», ...
    const QStringList &columns() const { return m_columns; }
    // Every data row, each padded or cut to the number of columns.
    const QList<QStringList> &rows() const { return m_rows; }
    int addressColumn() const { return m_addressColumn; }
    // -1 when no column is named like a name.
    int nameColumn() const { return m_nameColumn; }
    char delimiter() const { return m_delimiter; }
    // The encoding the bytes were taken as: "UTF-8" or "windows-1251";
    // empty for a workbook's sheet.
    const QString &encoding() const { return m_encoding; }

    // One entry per row with a non-empty address, in file order, and the
    // fields of each (column → value; a repeated header keeps its first column).
    QStringList entries() const;
    QList<QMap<QString, QString>> fields() const;

private:
    QStringList m_columns;
    QList<QStringList> m_rows;
    int m_addressColumn = -1;
    int m_nameColumn = -1;
    char m_delimiter = ';';
    QString m_encoding;
};
