// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"

#include "MarkedTextRenderer.h"
#include "RtfDocument.h"
#include "RtfReader.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Rtf2Html {

namespace {

using Alignment = RtfDocument::Alignment;
using CharFormat = RtfDocument::CharFormat;

// The elements the walk opens, outermost first. They always nest in this
// order, so closing one closes everything inside it.
enum class Element { Division, List, ListItem, Span };

// Writes tags as markup runs and keeps the open elements on a stack, so that
// every closing tag matches an open element and elements never overlap.
class TagWriter
{
public:
    // marked: tags become markup runs of marked text; otherwise plain HTML.
    TagWriter(QString &out, bool marked)
        : m_out(out)
        , m_marked(marked)
    { }

    // Written in one step: tags are the bulk of the output.
    void tag(QStringView text)
    {
        const qsizetype at = m_out.size();
        m_out.resize(at + text.size() + (m_marked ? 4 : 2));
        QChar *p = m_out.data() + at;
        if (m_marked)
            *p++ = MarkupSwitch;
        *p++ = u'<';
        p = std::copy(text.begin(), text.end(), p);
        *p++ = u'>';
        if (m_marked)
            *p = MarkupSwitch;
    }

    bool isOpen(Element element) const
    {
        for (Element e : m_open) {
            if (e == element)
                return true;
        }
        return false;
    }

    // Opens an element; a span that is open is closed first, since spans
    // hold text only.
    void open(Element element, QStringView text)
    {
        if (element != Element::Span)
            close(Element::Span);
        tag(text);
        m_open.push_back(element);
    }

    // Closes the element and everything inside it; nothing when it is not open.
    void close(Element element)
    {
        if (!isOpen(element))
            return;
        while (!m_open.empty()) {
            const Element last = m_open.back();
            m_open.pop_back();
            tag(closingTag(last));
            if (last == element)
                return;
        }
    }

    void closeAll()
    {
        if (!m_open.empty())
            close(m_open.front());
    }

private:
    static QStringView closingTag(Element element)
    {
        switch (element) {
        case Element::Division:
            return u"/div";
        case Element::List:
            return u"/ul";
        case Element::ListItem:
            return u"/li";
        case Element::Span:
            return u"/span";
        }
        return {};
    }

    QString &m_out;
    bool m_marked;
    std::vector<Element> m_open;
};

// A font name goes into a CSS declaration inside an attribute: keep only
// what font names are made of, so that a document cannot add declarations
// or end the attribute.
void appendFontName(QString &out, QStringView name)
{
    for (QChar c : name) {
        if (c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'.')
            out += c;
    }
}

// The opening tag of the span for a format, without its angle brackets.
QString spanTag(const CharFormat &format)
{
    QString style;
    style.reserve(128);
    style += u"span style=\"";
    if (!format.fontName.isEmpty()) {
        style += u"font-family:";
        appendFontName(style, format.fontName);
        style += u';';
    }
    style += u"font-size:";
    style += QString::number(format.points);
    style += u"pt;";
    // Neither explicit black nor the automatic colour is written: both show
    // as the editor's own text colour.
    if (format.color != 0 && format.color != RtfDocument::AutomaticColor) {
        style += u"color:";
        style += ColorToHtml(format.color);
        style += u';';
    }
    if (format.styles & RtfDocument::Bold)
        style += u"font-weight:bold;";
    if (format.styles & RtfDocument::Italic)
        style += u"font-style:italic;";
    // One declaration for both lines: a second text-decoration would
    // replace the first.
    const bool underline = format.styles & RtfDocument::Underline;
    const bool strikeOut = format.styles & RtfDocument::StrikeOut;
    if (underline && strikeOut)
        style += u"text-decoration:underline line-through;";
    else if (underline)
        style += u"text-decoration:underline;";
    else if (strikeOut)
        style += u"text-decoration:line-through;";
    style += u'"';
    return style;
}

// The span tags of a document's formats, each made once: a document has
// few formats and many runs.
class SpanTags
{
public:
    explicit SpanTags(const RtfDocument &document)
        : m_document(document)
        , m_tags(static_cast<size_t>(document.formatCount() + 1))
    { }

    QStringView operator[](qsizetype format)
    {
        QString &tag = m_tags[static_cast<size_t>(format + 1)];
        if (tag.isEmpty())
            tag = spanTag(m_document.format(format));
        return tag;
    }

private:
    const RtfDocument &m_document;
    std::vector<QString> m_tags; // the default format at 0
};

// Appends content with every tab as a blank, which keeps the words apart.
void appendContent(QString &out, QStringView content)
{
    const qsizetype start = out.size();
    out.append(content);
    QChar *p = out.data() + start;
    QChar *const end = out.data() + out.size();
    for (; p < end; ++p) {
        if (*p == u'\t')
            *p = u' ';
    }
}

} // namespace

QString ColorToHtml(qint32 color)
{
    // The automatic colour is the window text colour, black.
    const quint32 rgb = color < 0 ? 0u : static_cast<quint32>(color);
    const auto hex
        = [](quint32 byte) { return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')); };
    return (u'#' + hex(rgb) + hex(rgb >> 8) + hex(rgb >> 16)).toUpper();
}

void RtfToHtml(QStringView rtf, qsizetype pieceSize, const std::function<void(QStringView)> &consume)
{
    RtfToHtml(RtfReader::read(rtf), pieceSize, consume);
}

namespace {

// The walk over a document's lines and format runs. Marked, it writes
// marked text; otherwise HTML, with the web addresses of the content linked:
// a tag stands before every run of content (a span or paragraph tag), so
// no address reaches from one run into the next.
void walk(const RtfDocument &document, bool marked, QString &result, qsizetype pieceSize,
    const std::function<void(QStringView)> &consume)
{
    const QString &text = document.text();
    const QStringView source(text);
    pieceSize = std::max<qsizetype>(pieceSize, 1);
    TagWriter writer(result, marked);
    QString scratch;
    SpanTags spanTags(document);

    const auto handOver = [&] {
        if (consume && result.size() >= pieceSize) {
            consume(result);
            result.resize(0);
        }
    };

    // Each span repeats its whole format, so a document switching formats
    // every character or two would make HTML many times its size. Span tags
    // may take twice the text (real documents use a fraction of that); past
    // it the text goes on without new formatting.
    const qsizetype spanBudget = 2 * text.size() + 4096;
    qsizetype spanSpent = 0;
    const auto openSpan = [&](qsizetype format) {
        const QStringView tag = spanTags[format];
        if (spanSpent + tag.size() > spanBudget)
            return;
        spanSpent += tag.size();
        writer.open(Element::Span, tag);
    };

    // The format of the open span, or of the last one, by index; none
    // before the first printable character.
    constexpr qsizetype None = -2;
    qsizetype last = None;
    const auto sameAsLast = [&](qsizetype format) {
        return format == last || (last != None && document.format(format) == document.format(last));
    };
    Alignment alignment = Alignment::Left;

    // Every line of the document's text ends with CR LF, and nothing else
    // in it is a control character.
    for (qsizetype line = 0; line < document.lineCount(); ++line) {
        const qsizetype start = document.lineStart(line);
        const qsizetype contentEnd = start + document.lineText(line).size();
        const qsizetype end = line + 1 < document.lineCount() ? document.lineStart(line + 1) : text.size();

        const Alignment paragraphAlignment = document.alignment(line);
        const bool listWasOpen = writer.isOpen(Element::List);
        bool divisionChanged = false;
        if (paragraphAlignment != alignment) {
            // Divisions hold whole lists, so a new alignment ends both.
            divisionChanged = writer.isOpen(Element::Division);
            writer.closeAll();
            alignment = paragraphAlignment;
            if (alignment == Alignment::Right || alignment == Alignment::Center) {
                writer.open(Element::Division,
                    alignment == Alignment::Right ? u"div align=right" : u"div align=center");
                divisionChanged = true;
            }
        }
        // Justified paragraphs have no division: between them and left
        // ones only a line break keeps the paragraphs apart.
        if (!divisionChanged && !listWasOpen)
            writer.tag(u"br");
        writer.close(Element::ListItem);
        const bool bulleted = document.numbering(line) == 1;
        if (bulleted && !writer.isOpen(Element::List))
            writer.open(Element::List, u"ul");
        if (!bulleted)
            writer.close(Element::List);
        if (writer.isOpen(Element::List))
            writer.open(Element::ListItem, u"li");

        // The content, a run at a time.
        for (qsizetype at = start; at < contentEnd;) {
            const RtfDocument::RunExtent run = document.runAt(at);
            const qsizetype runEnd = std::min(run.end, contentEnd);
            if (!sameAsLast(run.format)) {
                writer.close(Element::Span);
                last = run.format;
                openSpan(last);
            } else if (!writer.isOpen(Element::Span)) {
                // The span was closed by a paragraph tag or by a line end in
                // other attributes: text never stands outside its formatting.
                openSpan(last);
            }
            if (!marked) {
                // Whole, as an address may take all of it.
                const QStringView content = source.sliced(at, runEnd - at);
                if (content.contains(u'\t')) {
                    scratch.resize(0);
                    appendContent(scratch, content);
                    MarkedTextRenderer::appendContentHtml(result, scratch);
                } else {
                    MarkedTextRenderer::appendContentHtml(result, content);
                }
                at = runEnd;
                handOver();
            }
            while (at < runEnd) {
                const qsizetype size
                    = std::min(runEnd - at, std::max<qsizetype>(pieceSize - result.size(), 1));
                appendContent(result, source.sliced(at, size));
                at += size;
                handOver();
            }
        }
        // The CR and LF show nothing, but in other attributes they end the
        // span.
        for (qsizetype at = contentEnd; at < end; ++at) {
            if (!sameAsLast(document.runAt(at).format))
                writer.close(Element::Span);
        }
        handOver();
    }
    writer.closeAll();
    if (consume && !result.isEmpty()) {
        consume(result);
        result.resize(0);
    }
}

} // namespace

void RtfToHtml(
    const RtfDocument &document, qsizetype pieceSize, const std::function<void(QStringView)> &consume)
{
    const QString &text = document.text();
    const qsizetype size = std::max<qsizetype>(pieceSize, 1);
    QString result;
    const qsizetype expected = std::min(size, text.size() + text.size() / 4);
    result.reserve(std::min(expected + expected / 4, text.size() * 4 + 64));
    walk(document, true, result, size, consume);
}

void DocumentToHtml(const RtfDocument &document, QString &html, qsizetype pieceSize,
    const std::function<void(QStringView)> &consume)
{
    walk(document, false, html, pieceSize, consume);
}

QString RtfToHtml(QStringView rtf)
{
    QString result;
    RtfToHtml(rtf, std::numeric_limits<qsizetype>::max(), [&result](QStringView piece) { result += piece; });
    return result;
}

} // namespace Rtf2Html
