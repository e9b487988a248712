// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapResponse.h"

namespace {

// Breaks one complete server response into what the session acts on: its leading word, its
// human-readable text and a list of tokens. The three readers work from the same stored line and
// change nothing, so they can be called repeatedly and in any order. The tokenizer also draws on
// the literals kept beside the line, putting their bytes back where the markers stood.
bool isAtomEnd(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '"' || c == '{';
}

} // namespace

QByteArray ImapResponse::word() const
{
    const qsizetype space = line.indexOf(' ');
    return (space < 0 ? line : line.left(space)).toUpper();
}

QByteArray ImapResponse::text() const
{
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return {};
    QByteArray rest = line.mid(space + 1);
    // "OK [UIDVALIDITY 1] ready" gives "ready"; a bracket that never closes gives an empty text.
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        rest = close < 0 ? QByteArray() : rest.mid(close + 1);
    }
    return rest.trimmed();
}

QList<ImapResponse::Token> ImapResponse::tokens(int skip) const
{
    QList<Token> words;
    int literal = 0;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const char c = line.at(i);
        if (c == ' ') {
            ++i;
        } else if (c == '(' || c == ')') {
            words.append({ c == '(' ? Token::Kind::Open : Token::Kind::Close, {} });
            ++i;
        } else if (c == '"') {
            QByteArray text;
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = line.at(i++);
                if (d == '"') {
                    closed = true;
                    break;
                }
                // An escaped quote is taken as text here, so it does not end the string.
                if (d == '\\' && i < n)
                    text.append(line.at(i++));
                else
                    text.append(d);
            }
            if (!closed)
                break;
            words.append({ Token::Kind::String, text });
        } else if (c == '{') {
            // Markers and literals are paired by order alone; the number in the marker is not read
            // again.
            const qsizetype close = line.indexOf('}', i);
            if (close < 0 || literal >= literals.size())
                break;
            words.append({ Token::Kind::String, literals.at(literal++) });
            i = close + 1;
        } else {
            // Each terminator has its own branch above, so an atom holds at least one byte and the
            // loop moves on.
            const qsizetype start = i;
            while (i < n && !isAtomEnd(line.at(i))) {
                // A section such as BODY[HEADER.FIELDS (FROM)] is one word.
                if (line.at(i) == '[') {
                    const qsizetype close = line.indexOf(']', i);
                    i = close < 0 ? n : close + 1;
                } else {
                    ++i;
                }
            }
            words.append({ Token::Kind::Atom, line.mid(start, i - start) });
        }
    }
    // Skipping waits until the whole line is parsed, so literals among the skipped words still use
    // up their entries.
    return skip > 0 ? words.mid(qMin<qsizetype>(skip, words.size())) : words;
}
