// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One row of a recipient table as a file reader found it: its cells in
// column order and the line of the file it starts on (1 for the first), so
// that what is said about the row can point the user at it.
struct TableRow
{
    int line = 0;
    QStringList cells;
};

using TableRows = QList<TableRow>;
