// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

#include <string_view>

// Splits RTF source into group braces, control words and symbols, \'hh
// bytes and runs of text. It also drops the fallback after a \u character,
// which counts in these units, so the reader never sees it.
class RtfTokenizer
{
public:
    enum class Type : quint8 {
        End,
        OpenGroup,
        CloseGroup,
        Word,
        Symbol, // a backslash and one character that is no letter
        Byte, // \'hh
        Binary, // \bin and its data, read past
        Text,
    };

    struct Token
    {
        Type type = Type::End;
        std::string_view word; // empty for a word too long to be a known one
        bool hasParameter = false;
        int parameter = 0;
        char16_t symbol = 0;
        char byte = 0;
        QStringView text; // never holds a control character other than tab
    };

    explicit RtfTokenizer(QStringView rtf);

    // A word's name stays valid until the next call.
    Token next();
    // After \uN: drop the next count bytes, symbols, words or characters of
    // text, up to the end of the group.
    void skipFallback(int count) { m_skipLeft = count; }

private:
    // false for source that makes no token: control characters in the
    // source, a broken \'hh, a backslash at the end.
    bool read(Token &token);
    bool readControl(Token &token);
    bool readText(Token &token);

    static constexpr int MaxWordLength = 32;

    const QChar *m_pos;
    const QChar *m_end;
    int m_skipLeft = 0;
    char m_word[MaxWordLength + 1];
};
