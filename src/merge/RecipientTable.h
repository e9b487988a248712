// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TableRow.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A recipient table: a spreadsheet's sheet (.xlsx, .ods) or its export as
// CSV or TSV, usually with a header row.
// Every row with an address becomes a list entry "address[name]" and keeps
// all its columns as fields for the letter's placeholders.
//
// The rows come from a reader of the file's format (CsvTableReader for CSV
// and TSV, SheetFile for workbooks) and are turned into recipients by fromRows(), the same for every
// format: the address and name columns are found there, a row with a value
// past the header's last column is refused with its line, and addresses
// that repeat are noted with theirs.
class RecipientTable
{
public:
    // An address met again: the line it repeats on and the line it was first on.
    struct Duplicate
    {
        QString address;
        int line = 0;
        int firstLine = 0;
    };

    // Reads and parses a file. On failure gives false and, when asked, a
    // Russian text that says what to do; nothing of a table that cannot be
    // read as written is taken. A workbook gives its first sheet, or the one
    // named sheetName; any other binary file is refused before anything is
    // read from it.
    static bool readFile(
        const QString &path, RecipientTable *table, QString *error = nullptr, const QString &sheetName = {});
    // True for text (a CSV table, a list of addresses) or a file that cannot
    // be read; false for a workbook or any other binary file, which only
    // readFile reads or refuses.
    static bool isTextFile(const QString &path);
    static bool parse(QByteArrayView bytes, RecipientTable *table, QString *error = nullptr);
    // The recipients of rows read from a file of any format.
    static bool fromRows(TableRows rows, RecipientTable *table, QString *error = nullptr);

    // Header names in file order; without a header row (the first row already
    // holds an address) they are «Столбец 1», «Столбец 2», ...
    const QStringList &columns() const { return m_columns; }
    // Every data row, each padded to the number of columns, and the line of
    // the file each starts on.
    const QList<QStringList> &rows() const { return m_rows; }
    const QList<int> &lines() const { return m_lines; }
    int addressColumn() const { return m_addressColumn; }
    // -1 when no column is named like a name.
    int nameColumn() const { return m_nameColumn; }
    char delimiter() const { return m_delimiter; }
    // The encoding the bytes were taken as: "UTF-8" or "windows-1251";
    // empty for a workbook's sheet.
    const QString &encoding() const { return m_encoding; }

    // One entry per row with a valid address, in file order, and the
    // fields of each (column → value; a repeated header keeps its first column).
    QStringList entries() const;
    QList<QMap<QString, QString>> fields() const;

    // Rows whose address an earlier row already has (letter case and the
    // domain's script do not count: AddressUtils::mailboxKey), in file order.
    const QList<Duplicate> &duplicates() const { return m_duplicates; }
    // The rows left out for want of a valid address, by the line of the
    // file (or the sheet's row) each starts on.
    QList<int> skippedRows() const;
    // «3 строки без адреса пропущены: 7, 12, 40», for the import to show;
    // empty when none was left out.
    QString skippedRowsNotice() const { return skippedRowsText(skippedRows()); }
    static QString skippedRowsText(const QList<int> &rows);
    // A Russian text naming the repeated addresses and their lines, for the
    // import to show; empty when none repeats.
    QString duplicateNotice() const;

private:
    bool hasAddress(const QStringList &row) const;

    void findDuplicates();

    QStringList m_columns;
    QList<QStringList> m_rows;
    QList<int> m_lines;
    QList<Duplicate> m_duplicates;
    int m_addressColumn = -1;
    int m_nameColumn = -1;
    char m_delimiter = ';';
    QString m_encoding;
};
