// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

// One whole server response of an IMAP conversation (RFC 3501): tagged,
// untagged ("*") or a continuation request ("+"). The literals' bytes are
// kept apart; the line keeps their "{n}" markers where they stood.
struct ImapResponse
{
    enum class Kind { Tagged, Untagged, Continuation };

    // One word of a response as tokens() reads it.
    struct Token
    {
        enum class Kind { Atom, String, Open, Close };
        Kind kind = Kind::Atom;
        QByteArray text; // an atom as it is; a string unquoted, or the literal's bytes
    };

    Kind kind = Kind::Untagged;
    QByteArray tag;
    // What follows the tag, "*" or "+" and its space; no line end.
    QByteArray line;
    QList<QByteArray> literals;

    // The first word of the line in upper case: OK, NO, BAD, BYE, PREAUTH,
    // CAPABILITY, SEARCH, or the number of a "* 3 FETCH".
    QByteArray word() const;
    // The line after its first word, and after a "[...]" response code.
    QByteArray text() const;
    // The words of the line after skip words: atoms (a "[...]" section
    // stays with its atom), quoted strings and literals as String, and the
    // parentheses of lists. Malformed quoting ends the list early.
    QList<Token> tokens(int skip = 0) const;
};
