// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodePageDecoder.h"

#include "Windows1251.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Turns bytes in a Windows code page into UTF-16 text, and picks that code page from a font's
// charset number. decode() sends double-byte code pages to decodeMultiByte(), which runs the whole
// input through iconv; the others go through a table of 256 characters that tableFor() builds on
// first use and keeps in m_tables. Input that cannot be converted does not stop the decoding: it
// becomes U+FFFD or, in most tables, the code point equal to the byte.
constexpr char16_t Replacement = 0xFFFD;

// glibc's names for the Windows code pages an RTF document may name.
const char *iconvName(int codePage)
{
    // 1251 is missing because tableFor() builds it from Windows1251. A code page added to
    // isDoubleByte() needs a name here, since decodeMultiByte() passes the result straight to
    // iconv_open.
    switch (codePage) {
    case 437:
        return "CP437";
    case 850:
        return "CP850";
    case 866:
        return "CP866";
    case 874:
        return "CP874";
    case 932:
        return "CP932";
    case 936:
        return "CP936";
    case 949:
        return "CP949";
    case 950:
        return "CP950";
    case 1250:
        return "CP1250";
    case 1252:
        return "CP1252";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    case 1255:
        return "CP1255";
    case 1256:
        return "CP1256";
    case 1257:
        return "CP1257";
    case 1258:
        return "CP1258";
    case 1361:
        return "JOHAB";
    case 10000:
        return "MACINTOSH";
    default:
        return nullptr;
    }
}

// Owns one iconv descriptor from a code page to UTF-8.
class IconvHandle
{
public:
    // iconv_open reports failure as -1, not as null, so valid() has to be asked before the
    // descriptor is used.
    explicit IconvHandle(const char *from)
        : m_cd(iconv_open("UTF-8", from))
    { }
    ~IconvHandle()
    {
        if (valid())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

CodePageDecoder::CodePageDecoder() = default;
CodePageDecoder::~CodePageDecoder() = default;

// A charset that names a script wins over the document: 204 gives 1251 whatever documentCodePage
// says. Unlisted numbers fall back to documentCodePage, which is passed on unchecked; tableFor()
// deals with values it does not know.
int CodePageDecoder::codePageForCharset(int charset, int documentCodePage)
{
    switch (charset) {
    case 0: // ANSI
    case 1: // default
        return documentCodePage;
    case 2: // symbol fonts: their glyphs sit on Latin-1 positions
        return 1252;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        return documentCodePage;
    }
}

// In these a character may take two bytes, so a byte cannot be looked up on its own.
bool CodePageDecoder::isDoubleByte(int codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

void CodePageDecoder::decode(int codePage, QByteArrayView bytes, QString &out)
{
    if (isDoubleByte(codePage)) {
        decodeMultiByte(codePage, bytes, out);
        return;
    }
    const Table &table = tableFor(codePage);
    const qsizetype start = out.size();
    // One byte gives exactly one UTF-16 unit here, so the final size is known. The pointer is
    // taken after the resize, which may move the buffer, and starts behind the text already in
    // out.
    out.resize(start + bytes.size());
    QChar *dst = out.data() + start;
    // char may be signed: without the cast a byte such as 0xE0 would become a negative index.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(table[static_cast<unsigned char>(bytes[i])]);
}

const CodePageDecoder::Table &CodePageDecoder::tableFor(int codePage)
{
    // Done before the lookup, so all unknown code pages share the one table kept under 1252, and
    // iconvName() below cannot return null.
    if (!iconvName(codePage) && codePage != 1251)
        codePage = 1252;
    auto it = m_tables.constFind(codePage);
    if (it != m_tables.constEnd())
        return **it;

    auto table = std::make_shared<Table>();
    if (codePage == 1251) {
        char bytes[256];
        for (int b = 0; b < 256; ++b)
            bytes[b] = static_cast<char>(b);
        // All 256 bytes are decoded in one call, and character b of the result is taken as the
        // meaning of byte b. Should the text be shorter, the rest of the table is filled with
        // U+FFFD.
        const QString text = Windows1251::decode(QByteArrayView(bytes, 256));
        for (int b = 0; b < 256; ++b)
            (*table)[b] = b < text.size() ? text[b].unicode() : Replacement;
    } else {
        IconvHandle cd(iconvName(codePage));
        for (int b = 0; b < 256; ++b) {
            // Bytes a code page leaves undefined map to the same code point,
            // as Windows itself decodes them.
            char16_t value = char16_t(b);
            // Bytes below 0x80 keep their own value without asking iconv. If the descriptor could
            // not be opened, so do all the others.
            if (cd.valid() && b >= 0x80) {
                char in = static_cast<char>(b);
                char outBuf[8];
                char *inPtr = &in;
                char *outPtr = outBuf;
                size_t inLeft = 1;
                size_t outLeft = sizeof outBuf;
                // Puts the converter back into its initial state, so that one byte's result does
                // not depend on the byte before.
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
                    const QString s = QString::fromUtf8(outBuf, outPtr - outBuf);
                    // The table has room for a single UTF-16 unit per byte, so any other length is
                    // not taken over.
                    if (s.size() == 1)
                        value = s[0].unicode();
                }
            }
            (*table)[b] = value;
        }
    }
    // The table sits behind a shared pointer, so the returned reference stays valid when m_tables
    // grows and moves its own elements.
    return **m_tables.insert(codePage, std::move(table));
}

void CodePageDecoder::decodeMultiByte(int codePage, QByteArrayView bytes, QString &out)
{
    IconvHandle cd(iconvName(codePage));
    if (!cd.valid()) {
        // With no converter each byte becomes one U+FFFD, so the reader still sees that text was
        // there.
        out.append(QString(bytes.size(), QChar(Replacement)));
        return;
    }
    // 10 bytes of input get 44 bytes of room; the extra 4 keep the buffer from being empty for
    // empty input.
    QByteArray utf8(bytes.size() * 4 + 4, Qt::Uninitialized);
    // iconv's signature wants a non-const pointer, though it only moves the pointer and does not
    // write to the input.
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *dst = utf8.data();
    size_t outLeft = static_cast<size_t>(utf8.size());
    while (inLeft > 0) {
        // On failure iconv has already moved both pointers and both counts past what it converted,
        // so the loop goes on right at the offending byte.
        if (iconv(cd.get(), &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            break; // cannot happen: four output bytes per input byte suffice
        // An invalid or cut-off sequence: one replacement, then go on.
        static const char replacement[] = "\xEF\xBF\xBD";
        if (outLeft < 3)
            break;
        std::copy(replacement, replacement + 3, dst);
        dst += 3;
        outLeft -= 3;
        // Only one byte is skipped, so a valid character straight after a stray lead byte is still
        // decoded. A lead byte cut off at the end gives one replacement and ends the loop.
        ++in;
        --inLeft;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Only the part up to dst was written; the rest of the buffer is uninitialised.
    out.append(QString::fromUtf8(utf8.constData(), dst - utf8.constData()));
}
