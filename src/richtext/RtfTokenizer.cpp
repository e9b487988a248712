// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfTokenizer.h"

#include <QString>

#include <algorithm>

namespace {

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(unsigned char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Bytes that end a run of text: the three RTF specials and control
// characters; raw 8-bit bytes too when they are code page characters.
struct TextStops
{
    bool stop[256] {};
    constexpr explicit TextStops(bool highBytes)
    {
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        stop[static_cast<unsigned char>('\\')] = stop[static_cast<unsigned char>('{')]
            = stop[static_cast<unsigned char>('}')] = true;
        for (int c = 0x80; c < 0x100; ++c)
            stop[c] = highBytes;
    }
};
constexpr TextStops CodePageStops(true);
constexpr TextStops Utf8Stops(false);

} // namespace

RtfTokenizer::RtfTokenizer(QByteArrayView rtf, Encoding encoding)
    : m_pos(rtf.data())
    , m_end(rtf.data() + rtf.size())
    , m_encoding(encoding)
{ }

const RtfTokenizer::Token &RtfTokenizer::next()
{
    Token &token = m_token;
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
        const char *begin = token.text.data();
        const char *end = begin + token.text.size();
        const char *rest = advanceUnits(begin, end, m_skipLeft);
        // Only UTF-8 text counts units apart from bytes; there a character
        // of two units may be cut, and then it counts whole.
        const qsizetype units = m_encoding == Encoding::Utf8
            ? QString::fromUtf8(QByteArrayView(begin, rest - begin)).size()
            : rest - begin;
        m_skipLeft = std::max(0, m_skipLeft - static_cast<int>(units));
        token.text = QByteArrayView(rest, end - rest);
        if (!token.text.isEmpty())
            return token;
    }
    token.type = Type::End;
    return token;
}

const char *RtfTokenizer::advanceUnits(const char *from, const char *limit, qsizetype count) const
{
    if (m_encoding == Encoding::CodePage)
        return from + std::min<qsizetype>(count, limit - from);
    const char *p = from;
    while (p < limit && count > 0) {
        const auto lead = static_cast<unsigned char>(*p++);
        while (p < limit && isContinuationByte(static_cast<unsigned char>(*p)))
            ++p;
        // A character beyond the BMP is a surrogate pair: two units.
        count -= lead >= 0xF0 ? 2 : 1;
    }
    return p;
}

bool RtfTokenizer::read(Token &token)
{
    // Every type sets what it uses; a word's number starts afresh.
    switch (*m_pos) {
    case '{':
        ++m_pos;
        token.type = Type::OpenGroup;
        return true;
    case '}':
        ++m_pos;
        token.type = Type::CloseGroup;
        return true;
    case '\\':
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
    const auto first = static_cast<unsigned char>(*m_pos);
    if (!isAsciiLetter(first)) {
        ++m_pos;
        if (first != '\'') {
            // A backslash before a non-ASCII character of UTF-8 text takes
            // the whole character.
            if (m_encoding == Encoding::Utf8 && first >= 0x80) {
                while (m_pos < m_end && isContinuationByte(static_cast<unsigned char>(*m_pos)))
                    ++m_pos;
            }
            token.type = Type::Symbol;
            token.symbol = static_cast<char>(first);
            return true;
        }
        // \'hh: one byte in the current code page.
        const int high = m_pos < m_end ? hexValue(static_cast<unsigned char>(m_pos[0])) : -1;
        const int low = m_pos + 1 < m_end ? hexValue(static_cast<unsigned char>(m_pos[1])) : -1;
        if (high < 0 || low < 0)
            return false;
        m_pos += 2;
        token.type = Type::Byte;
        token.byte = static_cast<char>(high * 16 + low);
        return true;
    }

    // A control word: its letters (a word of more than 32 is no known
    // one), an optional signed number and one blank that belongs to it.
    // Worked on through locals: the compiler need not reload the members.
    const char *p = m_pos;
    const char *const end = m_end;
    const char *const wordStart = p;
    while (p < end && isAsciiLetter(static_cast<unsigned char>(*p)))
        ++p;
    const std::string_view name(wordStart, static_cast<size_t>(p - wordStart));
    bool negative = false;
    if (p + 1 < end && *p == '-' && isDigit(static_cast<unsigned char>(p[1]))) {
        negative = true;
        ++p;
    }
    const char *const digits = p;
    qint64 value = 0;
    while (p < end && isDigit(static_cast<unsigned char>(*p))) {
        if (value < INT32_MAX)
            value = value * 10 + (*p - '0');
        ++p;
    }
    token.hasParameter = p != digits;
    if (p < end && *p == ' ')
        ++p;
    value = std::min<qint64>(value, INT32_MAX);
    token.parameter = static_cast<int>(negative ? -value : value);
    m_pos = p;

    if (name == "bin") {
        // Binary data of the given length follows; never read it as RTF.
        m_pos = advanceUnits(m_pos, m_end, std::max(token.parameter, 0));
        token.type = Type::Binary;
        return true;
    }
    token.type = Type::Word;
    token.word = name.size() <= MaxWordLength ? name : std::string_view();
    return true;
}

bool RtfTokenizer::readText(Token &token)
{
    const bool(&stops)[256] = m_encoding == Encoding::CodePage ? CodePageStops.stop : Utf8Stops.stop;
    const char *start = m_pos;
    while (m_pos < m_end && !stops[static_cast<unsigned char>(*m_pos)])
        ++m_pos;
    if (m_pos == start) {
        const auto c = static_cast<unsigned char>(*m_pos++);
        if (c >= 0x80) {
            // A raw byte of the code page, read as \'hh would be.
            token.type = Type::Byte;
            token.byte = static_cast<char>(c);
            return true;
        }
        // A control character: a literal tab is a tab, line ends in the RTF
        // source and the rest mean nothing.
        if (c != '\t')
            return false;
    }
    token.type = Type::Text;
    token.text = QByteArrayView(start, m_pos - start);
    return true;
}
