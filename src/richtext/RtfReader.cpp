// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfReader.h"

#include "RtfParser.h"

RtfDocument RtfReader::read(QStringView rtf)
{
    return RtfParser(rtf).run();
}
