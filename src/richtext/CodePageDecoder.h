// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <memory>

// Decodes the bytes that an RTF document writes as \'hh escapes, in the
// Windows code page that the document or the current font names. Tables for
// single-byte code pages are built once per decoder; double-byte code pages
// (Japanese, Chinese, Korean) go through iconv on whole byte runs.
class CodePageDecoder
{
public:
    CodePageDecoder();
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder &) = delete;
    CodePageDecoder &operator=(const CodePageDecoder &) = delete;

    // The code page of an RTF \fcharset value; the ANSI and default
    // character sets take the document's own code page.
    static int codePageForCharset(int charset, int documentCodePage);

    // Appends the text of the bytes to out. Unknown code pages decode as
    // windows-1252. A byte a single-byte code page leaves undefined keeps its
    // own value, as Windows decodes it; an invalid double-byte sequence
    // becomes U+FFFD.
    void decode(int codePage, QByteArrayView bytes, QString &out);

private:
    using Table = std::array<char16_t, 256>;
    const Table &tableFor(int codePage);
    static bool isDoubleByte(int codePage);
    static void decodeMultiByte(int codePage, QByteArrayView bytes, QString &out);

    QHash<int, std::shared_ptr<Table>> m_tables;
};
