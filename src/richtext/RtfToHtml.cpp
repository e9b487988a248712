// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"

#include "RtfDocument.h"
#include "RtfReader.h"

#include <limits>
#include <optional>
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
    explicit TagWriter(QString &out)
        : m_out(out)
    { }

    void tag(QStringView text)
    {
        m_out += MarkupSwitch;
        m_out += u'<';
        m_out += text;
        m_out += u'>';
        m_out += MarkupSwitch;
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

    void openSpan(const CharFormat &format);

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

void TagWriter::openSpan(const CharFormat &format)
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
    open(Element::Span, style);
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

void RtfToHtml(
    const RtfDocument &document, qsizetype pieceSize, const std::function<void(QStringView)> &consume)
{
    const QString &text = document.text();

    QString result;
    const qsizetype expected = std::min(pieceSize, text.size() + text.size() / 4);
    result.reserve(std::min(expected + expected / 4, text.size() * 4 + 64));
    TagWriter writer(result);

    std::optional<CharFormat> last; // none before the first printable character
    const CharFormat *lastCompared = nullptr;
    bool lastComparedEqual = false;
    Alignment alignment = Alignment::Left;

    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        const RtfDocument::CaretPosition caret = document.caretAfter(i + 1);

        // A blank line whose caret came to rest at the start of the line.
        if (caret.x == 0 && c == u'\r' && document.lineText(caret.y).isEmpty())
            writer.tag(u"br");

        if (caret.x == 1) { // c begins its line
            const Alignment paragraphAlignment = document.alignment(caret.y);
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
            const bool bulleted = document.numbering(caret.y) == 1;
            if (bulleted && !writer.isOpen(Element::List))
                writer.open(Element::List, u"ul");
            if (!bulleted)
                writer.close(Element::List);
            if (writer.isOpen(Element::List))
                writer.open(Element::ListItem, u"li");
        }

        // A tab keeps the words apart as one blank.
        if (c == u'\t')
            c = u' ';
        const bool printable = c >= 0x20;

        const CharFormat &format = document.charFormat(i);
        if (&format != lastCompared) {
            lastCompared = &format;
            lastComparedEqual = last && format == *last;
        }
        if (!lastComparedEqual) {
            writer.close(Element::Span);
            if (printable) {
                last = format;
                lastComparedEqual = true;
                writer.openSpan(*last);
            }
        } else if (printable && !writer.isOpen(Element::Span)) {
            // The span was closed by a paragraph tag or by a line end in
            // other attributes: text never stands outside its formatting.
            writer.openSpan(*last);
        }
        if (printable)
            result += QChar(c);
        if (result.size() >= pieceSize) {
            consume(result);
            result.resize(0);
        }
    }
    writer.closeAll();
    if (!result.isEmpty())
        consume(result);
}

QString RtfToHtml(QStringView rtf)
{
    QString result;
    RtfToHtml(rtf, std::numeric_limits<qsizetype>::max(), [&result](QStringView piece) { result += piece; });
    return result;
}

} // namespace Rtf2Html
