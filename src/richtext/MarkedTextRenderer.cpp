// SPDX-License-Identifier: GPL-3.0-or-later
#include "MarkedTextRenderer.h"

#include "Rtf2Html.h"

#include <array>

using namespace Rtf2Html;

namespace {

// Replacement of a content character, or a null view when it stays as is.
// LF maps to an empty, non-null view.
QStringView replacementFor(char16_t c)
{
    const qsizetype at = HtmlReplacementKeys.indexOf(QChar(c));
    return at < 0 ? QStringView() : HtmlReplacements[at];
}

// A lookup table over the ASCII range made from one of the character sets
// above, so the scans test a character with one load.
using AsciiSet = std::array<bool, 128>;
constexpr AsciiSet asciiSetOf(QStringView characters)
{
    AsciiSet set {};
    for (qsizetype i = 0; i < characters.size(); ++i)
        set[characters[i].unicode()] = true;
    return set;
}
constexpr AsciiSet ReplacedCharacters = asciiSetOf(HtmlReplacementKeys);
constexpr AsciiSet TerminatorCharacters = asciiSetOf(LinkTerminators);

bool needsReplacement(char16_t c)
{
    return c < 128 && ReplacedCharacters[c];
}

bool isTerminator(char16_t c)
{
    return c < 128 && TerminatorCharacters[c];
}

// Only A to Z fold, as the address prefixes are plain ASCII.
char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Can a prefix start with this character? Lets the scan skip most text.
bool mayStartPrefix(char16_t c)
{
    c = asciiLower(c);
    return c == u'h' || c == u'f' || c == u'w';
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

void appendEscaped(QString &out, QStringView content)
{
    const QChar *p = content.data();
    const QChar *const end = p + content.size();
    while (p < end) {
        const QChar *run = p;
        while (p < end && !needsReplacement(p->unicode()))
            ++p;
        out.append(run, p - run);
        if (p < end)
            out += replacementFor((p++)->unicode());
    }
}

void appendHref(QString &out, QStringView address)
{
    out += u"<a href=\"";
    if (!address.contains(u"://"))
        out += u"http://";
    appendAttributeValue(out, address);
    out += u"\">";
}

// Walks marked text, handing the sink runs of markup and content, the
// switches between them and the web addresses found in content.
template <typename Sink> void scanMarkedText(QStringView text, bool &markup, Sink &sink)
{
    const qsizetype size = text.size();
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c == MarkupSwitch) {
            sink.run(text.sliced(runStart, i - runStart), markup);
            markup = !markup;
            sink.markupSwitch();
            runStart = ++i;
            continue;
        }
        if (markup || !mayStartPrefix(c)) {
            ++i;
            continue;
        }
        qsizetype prefixSize = 0;
        for (QStringView prefix : LinkPrefixes) {
            if (startsWithPrefix(text, i, prefix)) {
                prefixSize = prefix.size();
                break;
            }
        }
        if (prefixSize == 0) {
            ++i;
            continue;
        }
        qsizetype end = i + prefixSize;
        while (end < size && !isTerminator(text[end].unicode()))
            ++end;
        sink.run(text.sliced(runStart, i - runStart), false);
        sink.link(text.sliced(i, end - i));
        runStart = i = end;
    }
    sink.run(text.sliced(runStart), markup);
}

// Writes marked text again, anchors as markup runs.
struct MarkedSink
{
    QString &out;
    void run(QStringView text, bool) { out += text; }
    void markupSwitch() { out += MarkupSwitch; }
    void link(QStringView address)
    {
        out += MarkupSwitch;
        appendHref(out, address);
        out += MarkupSwitch;
        out += address;
        out += MarkupSwitch;
        out += u"</a>";
        out += MarkupSwitch;
    }
};

// Writes HTML: markup as it is, content escaped.
struct HtmlSink
{
    QString &out;
    void run(QStringView text, bool markup)
    {
        if (markup)
            out += text;
        else
            appendEscaped(out, text);
    }
    void markupSwitch() { }
    void link(QStringView address)
    {
        appendHref(out, address);
        appendEscaped(out, address);
        out += u"</a>";
    }
};

} // namespace

QString MarkedTextRenderer::linkUrls(QStringView markedText)
{
    QString result;
    result.reserve(markedText.size() + markedText.size() / 16);
    MarkedSink sink { result };
    bool markup = false;
    scanMarkedText(markedText, markup, sink);
    return result;
}

void MarkedTextRenderer::append(QStringView markedText)
{
    m_pending += markedText;
    // An address never runs past a terminator and no prefix holds one, so
    // the text up to the last terminator links the same as the whole.
    qsizetype cut = m_pending.size();
    while (cut > 0 && !isTerminator(m_pending[cut - 1].unicode()))
        --cut;
    if (cut == 0)
        return;
    --cut;
    HtmlSink sink { m_html };
    scanMarkedText(QStringView(m_pending).first(cut), m_markup, sink);
    m_pending.remove(0, cut);
}

void MarkedTextRenderer::finish()
{
    HtmlSink sink { m_html };
    scanMarkedText(m_pending, m_markup, sink);
    m_pending.clear();
}
