// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Turns a letter into the bytes of the SMTP data phase, piece by piece: CRLF,
// a bare LF and a bare CR all end a line and go out as CRLF, and a line that
// starts with "." gets a second one (RFC 5321, 4.5.2), so no line of the
// letter can read as its end. end() gives the closing ".", on a line of its
// own whatever the letter's last byte was.
class DotStuffer
{
public:
    // Appends the stuffed form of bytes to out.
    void append(QByteArrayView bytes, QByteArray &out);
    // The closing bytes: a line end when the letter stopped inside a line,
    // then ".\r\n".
    QByteArray end() const;
    // Bytes of the letter taken so far.
    qint64 taken() const { return m_taken; }

private:
    // At the start of a line (the letter's start counts as one).
    bool m_lineStart = true;
    // The last byte taken was a CR, whose LF may still come.
    bool m_afterCr = false;
    qint64 m_taken = 0;
};
