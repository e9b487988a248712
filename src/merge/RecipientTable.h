// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A recipient table exported from a spreadsheet: CSV or TSV, a header row,
// UTF-8 (with or without byte-order mark) or windows-1251. Every row with a
// valid address becomes a list entry "address[name]" and keeps all its
// columns as fields for the letter's placeholders; the others are left out
// and named by skippedRows().
class RecipientTable
{
public:
    // Reads and parses a file. On failure gives false and, when asked, a
    // Russian text that says what to do.
    static bool readFile(const QString &path, RecipientTable *table, QString *error = nullptr);
    static bool parse(QByteArrayView bytes, RecipientTable *table, QString *error = nullptr);

    // Header names in file order; without a header row (the first row already
    // holds an address) they are «Столбец 1», «Столбец 2», ...
    const QStringList &columns() const { return m_columns; }
    // Every data row, each padded or cut to the number of columns.
    const QList<QStringList> &rows() const { return m_rows; }
    int addressColumn() const { return m_addressColumn; }
    // -1 when no column is named like a name.
    int nameColumn() const { return m_nameColumn; }
    char delimiter() const { return m_delimiter; }
    // The encoding the bytes were taken as: "UTF-8" or "windows-1251".
    const QString &encoding() const { return m_encoding; }

    // One entry per row with a valid address, in file order, and the fields
    // of each (column → value; a repeated header keeps its first column).
    QStringList entries() const;
    QList<QMap<QString, QString>> fields() const;
    // The rows left out for want of a valid address, numbered as the
    // spreadsheet numbers them (the header row is 1).
    QList<int> skippedRows() const;

private:
    bool hasAddress(const QStringList &row) const;

    QStringList m_columns;
    QList<QStringList> m_rows;
    QList<int> m_rowNumbers;
    int m_addressColumn = -1;
    int m_nameColumn = -1;
    char m_delimiter = ';';
    QString m_encoding;
};
