// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What a file given as a recipient table holds, told by its content, not its
// name: text (CSV, TSV, a list of addresses), a workbook the program reads
// (.xlsx, .ods), or something it refuses before importing anything.
namespace SheetFile {

enum class Kind {
    Text,
    OfficeOpenXml, // .xlsx
    OpenDocument, // .ods
    LegacyWorkbook, // .xls (and other OLE compound files)
    EncryptedWorkbook, // an .xlsx or .ods saved with a password
    OtherBinary, // pictures, PDF, archives that are no sheet, programs
};

Kind detect(const QByteArray &bytes);

// Only for OfficeOpenXml and OpenDocument: the rows of the named sheet, or of
// the first one when sheetName is empty.
// numbers, when given, gets each row's number on the sheet.
bool readRows(const QByteArray &bytes, const QString &sheetName, QList<QStringList> *rows, QString *error,
    QList<int> *numbers = nullptr);

// Why a file of this kind (LegacyWorkbook, EncryptedWorkbook or OtherBinary) is refused, and
// which formats work; path names the file.
QString refusal(Kind kind, const QString &path);

} // namespace SheetFile
