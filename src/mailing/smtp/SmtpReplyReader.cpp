// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpReplyReader.h"

#include <cctype>

// Collects raw bytes in m_line until an LF, then hands the line to takeLine(), which adds it to
// m_current and moves a finished reply to m_replies. Both size limits are checked before bytes are
// stored. The first error is final: fail() records it and every later feed() returns false.
bool SmtpReplyReader::feed(QByteArrayView bytes)
{
    if (m_error != Error::None)
        return false;
    while (!bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView piece = newline < 0 ? bytes : bytes.first(newline);
        // The LF counts towards the limit, and so does a CR: a line of 999 bytes plus LF passes,
        // one of 1000 plus LF fails.
        if (m_line.size() + piece.size() + (newline < 0 ? 0 : 1) > MaxLineBytes)
            return fail(Error::LineTooLong);
        if (m_replyBytes + m_line.size() + piece.size() > MaxReplyBytes)
            return fail(Error::ReplyTooLong);
        if (newline < 0) {
            m_line.append(piece);
            return true;
        }
        m_line.append(piece);
        bytes = bytes.sliced(newline + 1);
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        // The 2 stands for the line ending and is added even when the server sent a bare LF.
        m_replyBytes += m_line.size() + 2;
        const QByteArray line = std::exchange(m_line, {});
        if (!takeLine(line))
            return false;
    }
    return true;
}

bool SmtpReplyReader::takeLine(QByteArrayView line)
{
    // "250", "250 text" or "250-text": three digits, then nothing, a space
    // or a dash. Every line of one reply has the same code.
    if (line.size() < 3 || (line.size() > 3 && line.at(3) != ' ' && line.at(3) != '-'))
        return fail(Error::Malformed);
    for (int i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line.at(i))))
            return fail(Error::Malformed);
    const int code = line.first(3).toInt();
    if (code < 200 || code > 599)
        return fail(Error::Malformed);
    if (!m_current.lines.isEmpty() && code != m_current.code)
        return fail(Error::Malformed);
    m_current.code = code;
    // A bare "250" still adds an empty entry. A non-empty list is what marks a reply as begun, for
    // the code check above and for isInsideReply().
    m_current.lines.append(line.size() > 4 ? line.sliced(4).toByteArray() : QByteArray());
    if (line.size() > 3 && line.at(3) == '-')
        return true;
    m_replies.append(std::exchange(m_current, {}));
    m_replyBytes = 0;
    return true;
}

bool SmtpReplyReader::fail(Error error)
{
    // Only the unfinished reply is dropped; whole replies read before the error can still be
    // fetched with takeReplies().
    m_error = error;
    m_line.clear();
    m_line.squeeze();
    m_current = {};
    return false;
}
