// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailHeaderText.h"

#include "Windows1251.h"

#include <QList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace MailHeaderText {

namespace {

bool isUrlCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(QChar(c));
}

} // namespace

const char *charsetFor(QStringView text)
{
    // The same choice the report's charset line names.
    return Windows1251::mailCharset(text) == u"utf-8" ? "utf-8" : "windows-1251";
}

QString withoutControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return out;
}

// Whether a reader could take some of text for an RFC 2047 encoded-word
// ("=?charset?q?...?=") and show what it decodes to, CR LF and all, instead
// of the text. Lenient readers decode such words even inside quotes and
// words, so any "=?" counts. GMime passes them on as they are.
bool looksEncoded(QStringView text)
{
    return text.contains(u"=?");
}

// Whether text goes into a header as encoded-words of our own: text beyond
// ASCII, and text a reader could take for encoded-words.
bool needsOwnWords(QStringView text)
{
    return looksEncoded(text)
        || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; });
}

// text as base64 encoded-words in the charset it fits, each of whole
// characters, joined by separator. A reader decodes them once and shows the
// text itself, "=?" and all. 36 bytes a word keep every folded header line
// within 76 octets. A word but the last ends on a whole number of 3-byte
// groups where a character boundary allows: some readers (GMime's) decode
// neighbouring words as one stream and lose the text after a padded one.
QByteArray encodedWords(const QString &text, const QByteArray &separator)
{
    constexpr qsizetype MaxWordBytes = 36;
    const char *charset = charsetFor(text);
    const bool utf8 = qstrcmp(charset, "utf-8") == 0;
    QList<QByteArray> words;
    QByteArray chunk;
    qsizetype unpadded = 0; // the longest start of chunk of whole characters and 3-byte groups
    const auto flush = [&](qsizetype size) {
        words.append("=?" + QByteArray(charset) + "?B?" + chunk.left(size).toBase64() + "?=");
        chunk.remove(0, size);
        unpadded = chunk.size() % 3 == 0 ? chunk.size() : 0;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length
            = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, length);
        const QByteArray bytes = utf8 ? character.toUtf8() : Windows1251::encode(character);
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > MaxWordBytes)
            flush(unpadded >= MaxWordBytes / 2 ? unpadded : chunk.size());
        chunk += bytes;
        if (chunk.size() % 3 == 0)
            unpadded = chunk.size();
        i += length;
    }
    if (!chunk.isEmpty())
        flush(chunk.size());
    return words.join(separator);
}

// One mailbox of an address header as written on the wire, its name as
// encoded-words (see encodedWords).
QByteArray mailboxText(const QString &address, const QString &name)
{
    if (name.isEmpty())
        return address.toUtf8();
    return encodedWords(name, "\n ") + "\n <" + address.toUtf8() + ">";
}

bool isSafeAddress(const QString &address)
{
    // Anything an SMTP command or an address header could read as syntax is
    // refused rather than escaped: such an address cannot be delivered anyway.
    // The domain is in ASCII form by now; the local part may hold letters of
    // any script, for a server that offers SMTPUTF8.
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1)
        return false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F)
            return false;
        if (u > 0x7F && (i > at || !(c.isLetterOrNumber() || c.isMark() || c.isSurrogate())))
            return false;
        if (QStringView(u"<>()[]\\,;:\"").contains(c))
            return false;
    }
    return true;
}

// name="value" as RFC 2231 parameter sections (name*0*=utf-8''...;
// name*1*=...), every byte but letters, digits and a few marks
// percent-encoded, each section short enough for a 76-octet line. Readers
// take such a value as it is: nothing in it is an encoded-word to decode.
QByteArray rfc2231Parameter(const QByteArray &name, const QString &value)
{
    constexpr qsizetype SectionLength = 60;
    QList<QByteArray> sections { "utf-8''" };
    for (const char c : value.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$&+-.^_`|~").contains(c);
        const QByteArray piece = plain ? QByteArray(1, c) : "%" + QByteArray(1, c).toHex().toUpper();
        if (sections.last().size() + piece.size() > SectionLength)
            sections.append(QByteArray());
        sections.last() += piece;
    }
    QList<QByteArray> parameters;
    for (qsizetype i = 0; i < sections.size(); ++i)
        parameters.append(name + '*' + QByteArray::number(i) + "*=" + sections.at(i));
    return parameters.join(";\n\t");
}

// The URL with every "=?" percent-encoded, so that no part of it reads as an
// encoded-word (GMime would pass one on as it is, and a reader decode it):
// the "?" after the query's start becomes %3F, the same data to the server;
// an "=" just before the query's start becomes %3D.
QByteArray withoutEncodedWords(const QByteArray &url)
{
    const qsizetype query = url.indexOf('?');
    QByteArray out;
    for (qsizetype i = 0; i < url.size(); ++i) {
        const bool before = i + 1 < url.size() && url.at(i) == '=' && url.at(i + 1) == '?';
        if (before && i + 1 == query)
            out += "%3D";
        else if (url.at(i) == '?' && i > 0 && url.at(i - 1) == '=' && i != query)
            out += "%3F";
        else
            out += url.at(i);
    }
    return out;
}

// The URL for List-Unsubscribe, or nothing when target is not an address or
// an https URL made only of characters a URL may hold as they are: then no
// value can close the angle brackets, fold the header or start another one.
QByteArray unsubscribeTarget(const QString &target, bool *https)
{
    constexpr qsizetype MaxLength = 900; // header line stays under 998 characters unfolded
    if (target.size() > MaxLength)
        return {};
    for (QChar c : target) {
        if (!isUrlCharacter(c.unicode()))
            return {};
    }
    if (target.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        const QUrl url(target, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
            return {};
        *https = true;
        return withoutEncodedWords(target.toLatin1());
    }
    const bool mailto = target.startsWith(u"mailto:"_s, Qt::CaseInsensitive);
    const QString rest = mailto ? target.mid(7) : target;
    const qsizetype query = rest.indexOf(u'?');
    // A query (?subject=...) belongs to a mailto: URL, never to a bare address.
    if (query >= 0 && !mailto)
        return {};
    if (!isSafeAddress(rest.left(query)) || rest.left(query).contains(u'#'))
        return {};
    *https = false;
    return withoutEncodedWords("mailto:" + rest.toLatin1());
}

// List-Id for letters of the sender's address: "<mailing.example.ru>".
// Filters expect it beside List-Unsubscribe. Empty when the domain is not
// a plain host name (an address literal, say).
QByteArray listIdFor(const QString &senderAddress)
{
    const QByteArray domain = QUrl::toAce(senderAddress.section(u'@', 1)).toLower();
    if (domain.isEmpty() || domain.startsWith('.') || domain.endsWith('.'))
        return {};
    for (char c : domain) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return {};
    }
    return "<mailing." + domain + ">";
}

} // namespace MailHeaderText
