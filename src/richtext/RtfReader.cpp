// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfReader.h"

#include "RtfParser.h"

// Both entry points run a one-shot parser over a byte view, so the UTF-8 copy must outlive run().
RtfDocument RtfReader::readBytes(QByteArrayView rtf)
{
    return RtfParser(rtf, RtfTokenizer::Encoding::CodePage).run();
}

RtfDocument RtfReader::read(QStringView rtf)
{
    const QByteArray utf8 = rtf.toUtf8();
    return RtfParser(utf8, RtfTokenizer::Encoding::Utf8).run();
}
