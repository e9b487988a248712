// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TableRow.h"

#include <QByteArrayView>
#include <QString>

// The bytes of a table saved as text (CSV or TSV) into rows of cells, read
// exactly as written or not at all: a quote left open, a stray quote in an
// unquoted value, bytes that are no text in the file's encoding or a control
// character stop the reading with the line and what is wrong («Строка 2:
// кавычка не закрыта»), and no row is given.
//
// The encoding is UTF-8 (with or without byte-order mark), UTF-16 with a
// mark, or windows-1251; the delimiter is the one of ";", tab and "," that
// the first row uses most. Rows without a non-blank cell are left out.
class CsvTableReader
{
public:
    struct Result
    {
        TableRows rows;
        // "UTF-8", "UTF-16LE", "UTF-16BE" or "windows-1251".
        QString encoding;
        char delimiter = ';';
    };

    // On failure gives false and, when asked, a Russian text naming the line.
    static bool read(QByteArrayView bytes, Result *result, QString *error = nullptr);
};
