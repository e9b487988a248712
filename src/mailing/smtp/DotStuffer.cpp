// SPDX-License-Identifier: GPL-3.0-or-later
#include "DotStuffer.h"

void DotStuffer::append(QByteArrayView bytes, QByteArray &out)
{
    out.reserve(out.size() + bytes.size() + bytes.size() / 32 + 4);
    const char *data = bytes.data();
    qsizetype copied = 0;
    auto copyUpTo = [&](qsizetype i) {
        out.append(data + copied, i - copied);
        copied = i;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = data[i];
        if (c == '\n') {
            // An LF after a CR completes the CRLF already written out.
            copyUpTo(i);
            copied = i + 1;
            if (!m_afterCr)
                out.append("\r\n", 2);
            m_afterCr = false;
            m_lineStart = true;
            continue;
        }
        if (m_afterCr) {
            // A bare CR ended the line before this byte.
            m_afterCr = false;
            m_lineStart = true;
        }
        if (c == '\r') {
            copyUpTo(i);
            copied = i + 1;
            out.append("\r\n", 2);
            m_afterCr = true;
            continue;
        }
        if (c == '.' && m_lineStart) {
            copyUpTo(i);
            out.append('.');
        }
        m_lineStart = false;
    }
    copyUpTo(bytes.size());
    m_taken += bytes.size();
}

QByteArray DotStuffer::end() const
{
    return m_lineStart || m_afterCr ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n");
}
