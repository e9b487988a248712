// SPDX-License-Identifier: GPL-3.0-or-later
#include "DotStuffer.h"

#include <cstring>

void DotStuffer::append(QByteArrayView bytes, QByteArray &out)
{
    out.reserve(out.size() + bytes.size() + bytes.size() / 32 + 4);
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        if (m_afterCr) {
            // The line ended at the CR before; an LF here completes it.
            m_afterCr = false;
            m_lineStart = true;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (m_lineStart && *p == '.')
            out.append('.');
        m_lineStart = false;
        // The rest of the line, found with memchr: letters are mostly long
        // runs of text (base64) between line ends.
        const auto *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', size_t((lf ? lf : end) - p)));
        if (cr && cr + 1 == lf) {
            // CRLF: the line goes out as it is.
            out.append(p, lf + 1 - p);
            p = lf + 1;
            m_lineStart = true;
        } else if (cr) {
            // A CR whose LF, if any, is in the next piece.
            out.append(p, cr - p);
            out.append("\r\n", 2);
            p = cr + 1;
            m_afterCr = true;
        } else if (lf) {
            // A bare LF.
            out.append(p, lf - p);
            out.append("\r\n", 2);
            p = lf + 1;
            m_lineStart = true;
        } else {
            out.append(p, end - p);
            p = end;
        }
    }
    m_taken += bytes.size();
}

QByteArray DotStuffer::end() const
{
    return m_lineStart || m_afterCr ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n");
}
