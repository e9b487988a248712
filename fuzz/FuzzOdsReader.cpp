// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as content.xml of an OpenDocument spreadsheet.
// Besides crashes and sanitizer findings (repeat counts and spaces are
// bounded before they are spread out, so memory stays flat) it checks what
// every read must give; see FuzzSheetZip.h.

#include "FuzzSheetZip.h"

#include <cstdint>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    FuzzSheetZip::readAndCheck(
        FuzzSheetZip::zipOf({ { u"mimetype"_s, "application/vnd.oasis.opendocument.spreadsheet" },
            { u"content.xml"_s, content } }));
    return 0;
}
