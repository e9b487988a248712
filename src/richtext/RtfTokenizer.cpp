// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfTokenizer.h"

#include <algorithm>

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

RtfTokenizer::RtfTokenizer(QStringView rtf)
    : m_pos(rtf.data())
    , m_end(rtf.data() + rtf.size())
{ }

RtfTokenizer::Token RtfTokenizer::next()
{
    Token token;
    while (m_pos < m_end) {
        if (!read(token))
            continue;
        if (token.type == Type::OpenGroup || token.type == Type::CloseGroup) {
            m_skipLeft = 0;
            return token;
        }
        if (m_skipLeft == 0)
            return token;
        if (token.type != Type::Text) {
            --m_skipLeft;
            continue;
        }
        const qsizetype skipped = std::min<qsizetype>(m_skipLeft, token.text.size());
        m_skipLeft -= static_cast<int>(skipped);
        token.text = token.text.sliced(skipped);
        if (!token.text.isEmpty())
            return token;
    }
    return Token {};
}

bool RtfTokenizer::read(Token &token)
{
    token = Token {};
    switch (m_pos->unicode()) {
    case u'{':
        ++m_pos;
        token.type = Type::OpenGroup;
        return true;
    case u'}':
        ++m_pos;
        token.type = Type::CloseGroup;
        return true;
    case u'\\':
        ++m_pos;
        return readControl(token);
    default:
        return readText(token);
    }
}

bool RtfTokenizer::readControl(Token &token)
{
    if (m_pos >= m_end)
        return false;
    const char16_t first = m_pos->unicode();
    if (!isAsciiLetter(first)) {
        ++m_pos;
        if (first != u'\'') {
            token.type = Type::Symbol;
            token.symbol = first;
            return true;
        }
        // \'hh: one byte in the current code page.
        const int high = m_pos < m_end ? hexValue(m_pos->unicode()) : -1;
        const int low = m_pos + 1 < m_end ? hexValue(m_pos[1].unicode()) : -1;
        if (high < 0 || low < 0)
            return false;
        m_pos += 2;
        token.type = Type::Byte;
        token.byte = static_cast<char>(high * 16 + low);
        return true;
    }

    // A control word: up to 32 letters count, an optional signed number and
    // one blank that belongs to it.
    int length = 0;
    while (m_pos < m_end && isAsciiLetter(m_pos->unicode())) {
        if (length <= MaxWordLength)
            m_word[length] = static_cast<char>(m_pos->unicode());
        ++length;
        ++m_pos;
    }
    bool negative = false;
    if (m_pos + 1 < m_end && *m_pos == u'-' && isDigit(m_pos[1].unicode())) {
        negative = true;
        ++m_pos;
    }
    qint64 value = 0;
    while (m_pos < m_end && isDigit(m_pos->unicode())) {
        token.hasParameter = true;
        if (value < INT32_MAX)
            value = value * 10 + (m_pos->unicode() - u'0');
        ++m_pos;
    }
    if (m_pos < m_end && *m_pos == u' ')
        ++m_pos;
    value = std::min<qint64>(value, INT32_MAX);
    token.parameter = static_cast<int>(negative ? -value : value);

    const std::string_view name(m_word, static_cast<size_t>(std::min(length, MaxWordLength + 1)));
    if (name == "bin") {
        // Binary data of the given length follows; never read it as RTF.
        const qsizetype count = std::max(token.parameter, 0);
        m_pos += std::min<qsizetype>(count, m_end - m_pos);
        token.type = Type::Binary;
        return true;
    }
    token.type = Type::Word;
    token.word = length <= MaxWordLength ? name : std::string_view();
    return true;
}

bool RtfTokenizer::readText(Token &token)
{
    const QChar *start = m_pos;
    while (m_pos < m_end) {
        const char16_t c = m_pos->unicode();
        if (c == u'\\' || c == u'{' || c == u'}' || c < 0x20)
            break;
        ++m_pos;
    }
    if (m_pos == start) {
        // A control character: a literal tab is a tab, line ends in the RTF
        // source and the rest mean nothing.
        ++m_pos;
        if (*start != u'\t')
            return false;
    }
    token.type = Type::Text;
    token.text = QStringView(start, m_pos - start);
    return true;
}
