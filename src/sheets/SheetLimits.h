// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// How far a workbook of a given size may unpack, so that a small hostile
// file (a zip bomb, a repeat count of a billion) is refused before it fills
// the memory, while ordinary ones are read: their XML packs ten to thirty
// times, and a megabyte of workbook holds at most some hundred thousand cells.
// Together these keep a read within about 100 MB per MB of file, with a
// floor for small files.
struct SheetLimits
{
    // The unpacked size of one member (a sheet, the shared strings).
    qint64 memberBytes = 0;
    // Non-empty cells kept, and shared strings listed.
    qsizetype cells = 0;
    // Characters of all kept cells together, and of one cell.
    qsizetype characters = 0;

    static SheetLimits forFileSize(qint64 bytes);

    // Why a workbook beyond the limits is refused, and what to do.
    static QString tooLarge();
};
