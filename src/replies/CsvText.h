// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

// CSV lines written and read back exactly (RFC 4180 quoting; libcsv reads).
namespace CsvText {

// One line, CR LF included: values with the delimiter, quotes or line
// breaks are quoted. guardFormulas: a value a spreadsheet would take for a
// formula gets a leading apostrophe, for a table meant to be opened in one.
QByteArray line(const QStringList &values, char delimiter, bool guardFormulas = false);

struct Row
{
    int line = 0; // where the row starts, from 1
    QStringList values;
};

// Every row of UTF-8 text, blank lines left out. False on a quote left open
// or a stray quote, with the line (from 1) it was found on.
bool rows(QByteArrayView text, char delimiter, QList<Row> *rows, int *badLine);

} // namespace CsvText
