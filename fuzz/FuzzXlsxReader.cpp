// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as the parts of an Office Open XML workbook of one
// sheet. A NUL byte (which XML cannot hold) separates the sheet, the shared
// strings and the styles, in that order; a missing part is left out. Besides
// crashes and sanitizer findings (row and column numbers, shared strings,
// cell counts) it checks what every read must give; see FuzzSheetZip.h.

#include "FuzzSheetZip.h"

#include <cstdint>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts
        = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    QList<std::pair<QString, QByteArray>> members {
        { u"xl/workbook.xml"_s,
            "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>" },
        { u"xl/_rels/workbook.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>" },
        { u"xl/worksheets/sheet1.xml"_s, parts.value(0) },
    };
    if (parts.size() > 1)
        members.append({ u"xl/sharedStrings.xml"_s, parts[1] });
    if (parts.size() > 2)
        members.append({ u"xl/styles.xml"_s, parts[2] });
    FuzzSheetZip::readAndCheck(FuzzSheetZip::zipOf(members));
    return 0;
}
