// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportText.h"

namespace ReportText {

QString oneLine(const QString &text)
{
    QString line = text;
    // Characters are replaced one for one, so the length stays the same: a CR LF pair becomes two
    // spaces, and a tab becomes one.
    for (QChar &c : line) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        const bool breakOrDirection = u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
        if (control || breakOrDirection)
            c = u' ';
    }
    return line;
}

} // namespace ReportText
