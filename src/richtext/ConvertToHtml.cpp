// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"

namespace Rtf2Html {

namespace {

// Replacement of a content character, or an empty view when it stays as is.
// Null and empty differ: LF maps to an empty, non-null view.
QStringView replacementFor(char16_t c)
{
    switch (c) {
    case u'<':
        return HtmlReplacements[0];
    case u'>':
        return HtmlReplacements[1];
    case u'"':
        return HtmlReplacements[2];
    case u'&':
        return HtmlReplacements[3];
    case u'\r':
        return HtmlReplacements[4];
    case u'\n':
        return HtmlReplacements[5];
    default:
        return {};
    }
}

bool needsReplacement(char16_t c)
{
    return c == u'<' || c == u'>' || c == u'"' || c == u'&' || c == u'\r' || c == u'\n';
}

bool isTerminator(char16_t c)
{
    return c == 0x01 || c == u'\r' || c == u'\n' || c == u' ' || c == u'<' || c == u'>';
}

// Only A to Z fold, as the address prefixes are plain ASCII.
char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool startsWithPrefix(QStringView text, qsizetype at, QStringView prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (qsizetype k = 0; k < prefix.size(); ++k) {
        if (asciiLower(text[at + k].unicode()) != prefix[k].unicode())
            return false;
    }
    return true;
}

// Can a prefix start with this character? Lets the scan skip most text.
bool mayStartPrefix(char16_t c)
{
    c = asciiLower(c);
    return c == u'h' || c == u'f' || c == u'w';
}

void appendAttributeValue(QString &out, QStringView value)
{
    for (QChar c : value) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'"')
            out += u"&quot;";
        else
            out += c;
    }
}

} // namespace

bool IsRtf(QStringView text)
{
    return text.startsWith(u"{\\rtf");
}

QString HtmlCharFor(QChar c)
{
    const QStringView replacement = replacementFor(c.unicode());
    return replacement.isNull() ? QString(c) : replacement.toString();
}

QString LinkUrls(QStringView text)
{
    QString result;
    result.reserve(text.size() + text.size() / 16);
    bool markup = false;
    const qsizetype size = text.size();
    qsizetype copiedUpTo = 0; // text before this position is already in result
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c == MarkupSwitch) {
            markup = !markup;
            ++i;
            continue;
        }
        if (markup || !mayStartPrefix(c)) {
            ++i;
            continue;
        }
        QStringView prefix;
        for (QStringView candidate : LinkPrefixes) {
            if (startsWithPrefix(text, i, candidate)) {
                prefix = candidate;
                break;
            }
        }
        if (prefix.isNull()) {
            ++i;
            continue;
        }
        qsizetype end = i + prefix.size();
        while (end < size && !isTerminator(text[end].unicode()))
            ++end;
        const QStringView address = text.sliced(i, end - i);

        result += text.sliced(copiedUpTo, i - copiedUpTo);
        result += MarkupSwitch;
        result += u"<a href=\"";
        if (!address.contains(u"://"))
            result += u"http://";
        appendAttributeValue(result, address);
        result += u"\">";
        result += MarkupSwitch;
        result += address;
        result += MarkupSwitch;
        result += u"</a>";
        result += MarkupSwitch;
        copiedUpTo = i = end;
    }
    result += text.sliced(copiedUpTo);
    return result;
}

namespace {

// Drops the markup switches, copies markup and escapes content.
QString renderMarkedText(QStringView text, QStringView prefix)
{
    QString result;
    result.reserve(prefix.size() + text.size() + text.size() / 8);
    result += prefix;
    bool markup = false;
    const QChar *p = text.data();
    const QChar *const end = p + text.size();
    while (p < end) {
        const QChar *run = p;
        if (markup) {
            while (p < end && p->unicode() != MarkupSwitch)
                ++p;
        } else {
            while (p < end && p->unicode() != MarkupSwitch && !needsReplacement(p->unicode()))
                ++p;
        }
        result.append(run, p - run);
        if (p == end)
            break;
        if (p->unicode() == MarkupSwitch)
            markup = !markup;
        else
            result += replacementFor(p->unicode());
        ++p;
    }
    return result;
}

} // namespace

QString ConvertToHtml(QStringView text)
{
    if (IsRtf(text))
        return renderMarkedText(LinkUrls(RtfToHtml(text)), {});
    // A plain text is all content: a U+0001 in it is an invisible character,
    // never a switch to markup.
    QString content = text.toString();
    content.remove(MarkupSwitch);
    return renderMarkedText(LinkUrls(content), FontPrefix);
}

} // namespace Rtf2Html
