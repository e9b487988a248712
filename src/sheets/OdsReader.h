// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ZipArchive;

// Reads one sheet of an OpenDocument spreadsheet (.ods, as LibreOffice
// writes it) into rows of cell texts: numbers, dates and times from their
// stored values as their number styles show them (OdsStyles, the same way
// as an .xlsx cell format), text as shown, repeated rows and cells expanded
// only where they hold something, merged ranges spread over their cells.
class OdsReader
{
public:
    // True when the archive is an OpenDocument spreadsheet.
    static bool isSpreadsheet(const ZipArchive &zip);

    explicit OdsReader(const ZipArchive &zip);

    bool readSheetNames(QStringList *names, QString *error);
    // The named sheet, or the first visible one when sheetName is empty.
    bool readSheet(
        const QString &sheetName, QList<QStringList> *rows, QString *error, QList<int> *numbers = nullptr);

private:
    bool read(const QString &sheetName, QStringList *names, QList<QStringList> *rows, QList<int> *numbers,
        QString *error);

    const ZipArchive &m_zip;
};
