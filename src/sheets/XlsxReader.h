// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CellFormat.h"

#include <QList>
#include <QString>
#include <QStringList>

class ZipArchive;

// Reads one sheet of an Office Open XML workbook (.xlsx, as Excel,
// LibreOffice and spreadsheet libraries write it) into rows of cell texts:
// shared and inline strings, cached formula results, numbers and dates as
// their cell formats show them, merged ranges spread over their cells.
class XlsxReader
{
public:
    // True when the archive holds a workbook.
    static bool isWorkbook(const ZipArchive &zip);
    // The workbook's member, found through the package's relationships (or
    // where it usually is); empty when there is none.
    static QString workbookPart(const ZipArchive &zip);

    explicit XlsxReader(const ZipArchive &zip);

    // The sheets in workbook order; false when the workbook is damaged.
    bool readSheetNames(QStringList *names, QString *error);
    // The named sheet, or the first visible one when sheetName is empty.
    bool readSheet(
        const QString &sheetName, QList<QStringList> *rows, QString *error, QList<int> *numbers = nullptr);

private:
    struct Sheet
    {
        QString name;
        QString member;
        bool hidden = false;
        // A chart sheet or a dialog has no cells to read.
        bool hasCells = true;
    };

    bool readWorkbook(QString *error);
    bool readSharedStrings(QString *error);
    bool readStyles(QString *error);
    bool readCells(const QString &member, QList<QStringList> *rows, QList<int> *numbers, QString *error);
    QString cellText(const QString &type, int style, const QString &value, const QString &inlineText) const;
    QString momentText(double serial, const NumberFormat &format) const;

    const ZipArchive &m_zip;
    // Where the package's relationships put the parts.
    QString m_workbookPart;
    QString m_sharedStringsPart;
    QString m_stylesPart;
    QList<Sheet> m_sheets;
    QStringList m_sharedStrings;
    QList<CellFormat> m_cellFormats;
    bool m_base1904 = false;
    bool m_workbookRead = false;
};
