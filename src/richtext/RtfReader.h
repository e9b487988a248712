// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RtfDocument.h"

#include <QByteArrayView>
#include <QStringView>

// Reads RTF into an RtfDocument: text, line breaks, fonts, sizes, colours,
// bold, italic, underline and strike-out, paragraph alignment and bullets.
// Everything else an RTF writer puts in (style sheets, pictures, objects,
// headers, document information, numbering text …) is read past without
// leaking into the text. Malformed input never fails: reading stops at the
// end of the input or of the document's outermost group, whichever comes
// first, and whatever was read is the document.
class RtfReader
{
public:
    // Groups nested deeper than this are skipped whole.
    static constexpr int MaxGroupDepth = 256;

    // RTF as the bytes of a file: raw 8-bit bytes are characters of the
    // document's code page, as \'hh escapes are.
    static RtfDocument readBytes(QByteArrayView rtf);
    // RTF that was decoded to text already: its non-ASCII characters stay
    // as they are.
    static RtfDocument read(QStringView rtf);
};
