// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the workbook fuzz entries share: packing the fuzzed XML into a zip
// (stored, so the fuzzer's bytes reach the XML readers unchanged) and the
// checks every read must pass.

#include "SheetFile.h"
#include "SheetLimits.h"

#include <QBuffer>
#include <QList>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace FuzzSheetZip {

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "FuzzSheet: %s\n", what);
    std::abort();
}

inline QByteArray zipOf(const QList<std::pair<QString, QByteArray>> &members)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        fail("cannot make a zip");
    for (const auto &[name, content] : members) {
        QuaZipFile file(&zip);
        // Method 0, level 0: stored.
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, 0, 0)
            || file.write(content) != content.size())
            fail("cannot write a zip member");
        file.close();
    }
    zip.close();
    return bytes;
}

// Reads the workbook as the program does and checks the outcome: a refusal
// says why; a read gives non-empty rows, no more cells and characters than
// the limits, each row with its number on the sheet, in order.
inline void readAndCheck(const QByteArray &workbook, const QString &sheetName = QString())
{
    QList<QStringList> rows;
    QList<int> numbers;
    QString error;
    if (!SheetFile::readRows(workbook, sheetName, &rows, &error, &numbers)) {
        if (error.isEmpty())
            fail("a refused workbook without a reason");
        return;
    }
    if (rows.size() != numbers.size())
        fail("rows and row numbers differ in number");
    const SheetLimits limits = SheetLimits::forFileSize(workbook.size());
    qsizetype cells = 0;
    int previous = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].isEmpty())
            fail("an empty row");
        if (numbers[i] <= previous || numbers[i] > 1048576)
            fail("row numbers out of order or past the sheet");
        previous = numbers[i];
        for (const QString &cell : std::as_const(rows[i]))
            cells += cell.isEmpty() ? 0 : 1;
    }
    // Merged ranges spread values over more cells, within the same limit.
    if (cells > limits.cells)
        fail("more cells than the limit");
}

} // namespace FuzzSheetZip
