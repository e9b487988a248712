// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

#include <string_view>

// Splits RTF source bytes into group braces, control words and symbols,
// bytes in the document's code page and runs of ASCII text. It also drops the
// fallback after a \u character, which counts in these units, so the reader
// never sees it.
//
// RTF is an 8-bit format: a raw byte of 0x80 or above is a character of the
// current code page just as \'hh is, and comes out as a Byte token. Source
// that was text already (UTF-8 from a QString) keeps its non-ASCII
// characters inside Text tokens instead, and then \bin and the fallback count
// UTF-16 units, as that text did before it was encoded.
class RtfTokenizer
{
public:
    enum class Encoding : quint8 { CodePage, Utf8 };

    enum class Type : quint8 {
        End,
        OpenGroup,
        CloseGroup,
        Word,
        Symbol, // a backslash and one character that is no letter
        Byte, // \'hh, or a raw 8-bit byte
        Binary, // \bin and its data, read past
        Text,
    };

    struct Token
    {
        Type type = Type::End;
        std::string_view word; // empty for a word too long to be a known one
        bool hasParameter = false;
        int parameter = 0;
        char symbol = 0;
        char byte = 0;
        QByteArrayView text; // never holds a control character other than tab
    };

    RtfTokenizer(QByteArrayView rtf, Encoding encoding);

    // The token stays valid until the next call; a word's name points into
    // the source.
    const Token &next();
    // After \uN: drop the next count bytes, symbols, words or characters of
    // text, up to the end of the group.
    void skipFallback(int count) { m_skipLeft = count; }

private:
    // false for source that makes no token: control characters in the
    // source, a broken \'hh, a backslash at the end.
    bool read(Token &token);
    bool readControl(Token &token);
    bool readText(Token &token);
    // Where count units of text starting at from end (UTF-8 source: UTF-16
    // units; otherwise bytes), at most at limit.
    const char *advanceUnits(const char *from, const char *limit, qsizetype count) const;

    static constexpr int MaxWordLength = 32;

    const char *m_pos;
    const char *m_end;
    Encoding m_encoding;
    int m_skipLeft = 0;
    Token m_token;
};
