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
    for (qsizetype at = 0; at < HtmlReplacementKeys.size(); ++at) {
        if (HtmlReplacementKeys[at] == c)
            return HtmlReplacements[at];
    }
    return {};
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

// The characters a scan of content stops at: the markup switch and the
// first letters of the address prefixes, in both cases.
constexpr AsciiSet ContentStops = [] {
    AsciiSet set = asciiSetOf(u"hfwHFW");
    set[MarkupSwitch.unicode()] = true;
    return set;
}();

bool isContentStop(char16_t c)
{
    return c < 128 && ContentStops[c];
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

void appendAttributeValue(QString &out, QStringView value)
{
    const QChar *p = value.data();
    const QChar *const end = p + value.size();
    while (p < end) {
        const QChar *run = p;
        while (p < end && *p != u'&' && *p != u'"')
            ++p;
        out.append(run, p - run);
        if (p < end)
            out += *p++ == u'&' ? QStringView(u"&amp;") : QStringView(u"&quot;");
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
    const QChar *const data = text.data();
    const qsizetype size = text.size();
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        if (markup) {
            // Markup is never linked: go straight to its end. Tags are
            // short, so a plain loop beats a library search here.
            qsizetype end = i;
            while (end < size && data[end] != MarkupSwitch)
                ++end;
            if (end == size)
                break;
            sink.run(text.sliced(runStart, end - runStart), true);
            markup = false;
            sink.markupSwitch();
            runStart = i = end + 1;
            continue;
        }
        while (i < size && !isContentStop(data[i].unicode()))
            ++i;
        if (i == size)
            break;
        if (data[i] == MarkupSwitch) {
            sink.run(text.sliced(runStart, i - runStart), false);
            markup = true;
            sink.markupSwitch();
            runStart = ++i;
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
        while (end < size && !isTerminator(data[end].unicode()))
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

void MarkedTextRenderer::appendContentHtml(QString &html, QStringView content)
{
    HtmlSink sink { html };
    bool markup = false;
    scanMarkedText(content, markup, sink);
}

void MarkedTextRenderer::append(QStringView markedText)
{
    // An address never runs past a terminator and no prefix holds one, so
    // the text up to the last terminator links the same as the whole, and
    // text cut just before any terminator links the same in two parts.
    qsizetype cut = markedText.size();
    while (cut > 0 && !isTerminator(markedText[cut - 1].unicode()))
        --cut;
    if (cut == 0) {
        m_pending += markedText;
        return;
    }
    --cut;
    HtmlSink sink { m_html };
    qsizetype from = 0;
    if (!m_pending.isEmpty()) {
        // What was held back ends at the piece's first terminator.
        while (!isTerminator(markedText[from].unicode()))
            ++from;
        m_pending += markedText.first(from);
        scanMarkedText(m_pending, m_markup, sink);
    }
    scanMarkedText(markedText.sliced(from, cut - from), m_markup, sink);
    m_pending.resize(0);
    m_pending += markedText.sliced(cut);
}

void MarkedTextRenderer::finish()
{
    HtmlSink sink { m_html };
    scanMarkedText(m_pending, m_markup, sink);
    m_pending.clear();
}
