// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SmtpReply.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

// Cuts what a server sends into whole replies, however the bytes arrive:
// lines split anywhere, several replies in one read, multi-line replies
// ("250-…" up to "250 …"). A line ends at LF, a CR before it dropped. Never
// holds more than one line's worth of unfinished bytes: a line longer than
// MaxLineBytes or a reply longer than MaxReplyBytes is an error at once, so
// a server that sends without end costs no memory.
class SmtpReplyReader
{
public:
    enum class Error { None, LineTooLong, ReplyTooLong, Malformed };

    // A reply line may be 512 octets with its CRLF (RFC 5321, 4.5.3.1.5);
    // lines up to the standard's text-line length are still taken, for
    // servers that go a little over. A whole reply of more lines than this
    // many bytes is not a server to wait for either.
    static constexpr qsizetype MaxLineBytes = 1000;
    static constexpr qsizetype MaxReplyBytes = 8 * 1024;

    // Takes bytes from the server; false once they break a rule (error()
    // says which), after which nothing more is taken.
    bool feed(QByteArrayView bytes);
    // The whole replies read so far, oldest first, and forgets them.
    QList<SmtpReply> takeReplies() { return std::exchange(m_replies, {}); }
    Error error() const { return m_error; }
    // Part of a reply has come, and not its last line.
    bool isInsideReply() const { return !m_line.isEmpty() || !m_current.lines.isEmpty(); }

private:
    bool takeLine(QByteArrayView line);
    bool fail(Error error);

    QByteArray m_line;
    SmtpReply m_current;
    qsizetype m_replyBytes = 0;
    QList<SmtpReply> m_replies;
    Error m_error = Error::None;
};
