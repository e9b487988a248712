// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlToText.h"

#include "HtmlDocument.h"

#include <QList>
#include <QSet>

#include <gumbo.h>

using namespace Qt::StringLiterals;

namespace {

// Collects text and the line breaks and spaces asked for between pieces of
// it, so that white space from the markup never doubles up and never starts
// or ends a line.
class TextWriter
{
public:
    explicit TextWriter(qsizetype limit)
        : m_limit(limit)
    { }

    // A block boundary: the next text starts after lines line breaks
    // (2 leaves an empty line).
    void block(int lines)
    {
        if (lines <= 0)
            return;
        m_breaks = qMax(m_breaks, lines);
        m_space = false;
    }
    void lineBreak()
    {
        flush();
        if (!roomFor(1))
            return;
        m_out += u'\n';
        m_fresh = true;
        m_space = false;
    }
    // Text whose white space collapses as a browser collapses it.
    void text(QStringView text)
    {
        for (QChar c : text) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f')
                m_space = true;
            else
                put(c == QChar(0xA0) ? QChar(u' ') : c); // a no-break space never collapses
        }
    }
    // Text kept as written (<pre>).
    void verbatim(QStringView text)
    {
        for (QChar c : text) {
            if (c == u'\n') {
                lineBreak();
            } else {
                flush();
                if (!roomFor(1))
                    return;
                m_out += c;
                m_fresh = false;
            }
        }
    }
    // Something that starts a line, such as a list item's mark; white space
    // right after it is dropped.
    void lineStart(const QString &mark)
    {
        flush();
        if (!roomFor(mark.size()))
            return;
        m_out += mark;
        m_fresh = true;
        m_space = false;
    }
    // Text right after what came before, with no space of its own; a space
    // pending from the markup is kept for what follows.
    void append(const QString &text)
    {
        flush();
        if (!roomFor(text.size()))
            return;
        m_out += text;
        m_fresh = false;
    }
    bool spacePending() const { return m_space; }
    void setSpacePending(bool pending) { m_space = pending; }
    qsizetype position() const { return m_out.size(); }
    QString since(qsizetype position) const { return m_out.mid(position).trimmed(); }

    // Whether the text reached its size limit; nothing more is taken then.
    bool isFull() const { return m_full; }

    QString result() const
    {
        QString out = m_out.trimmed();
        if (m_full)
            out += u"\n[…]"_s;
        // No line ends in spaces, which some readers take for a soft break.
        QStringList lines = out.split(u'\n');
        for (QString &line : lines) {
            while (line.endsWith(u' '))
                line.chop(1);
        }
        return lines.join(u'\n');
    }

private:
    // Every write goes through here: past the limit the text is cut, so no
    // markup can make the twin grow faster than the letter.
    bool roomFor(qsizetype count)
    {
        if (m_full)
            return false;
        if (m_out.size() + count > m_limit) {
            m_full = true;
            return false;
        }
        return true;
    }
    void put(QChar c)
    {
        flush();
        if (!roomFor(2))
            return;
        if (m_space && !m_fresh)
            m_out += u' ';
        m_space = false;
        m_out += c;
        m_fresh = false;
    }
    void flush()
    {
        if (m_out.isEmpty()) {
            m_breaks = 0;
            return;
        }
        int have = 0;
        for (qsizetype i = m_out.size() - 1; i >= 0 && have < m_breaks && m_out.at(i) == u'\n'; --i)
            ++have;
        for (; have < m_breaks && roomFor(1); ++have)
            m_out += u'\n';
        if (m_breaks > 0) {
            m_fresh = true;
            m_space = false;
        }
        m_breaks = 0;
    }

    QString m_out;
    qsizetype m_limit = 0;
    bool m_full = false;
    int m_breaks = 0;
    bool m_space = false;
    bool m_fresh = true;
};

bool isDropped(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE:
        return true;
    default:
        return false;
    }
}

// Line breaks around an element: 2 for those a browser sets apart with a
// margin, 1 for other blocks, 0 for inline elements.
int blockLines(GumboTag tag, int listDepth)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_HR:
        return 2;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
        return listDepth > 0 ? 1 : 2;
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
        return 1;
    default:
        return 0;
    }
}

QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? QString::fromUtf8(a->value).trimmed() : QString();
}

// One element being walked: where its children stand and what to do when
// they are done.
struct Frame
{
    const GumboNode *node = nullptr;
    unsigned next = 0;
    qsizetype linkStart = -1;
    QString linkAddress;
};

// The twin is at most this many characters: a few times the markup, plus
// room for a short letter's line breaks and list marks.
qsizetype sizeLimit(const QString &html)
{
    return 4 * html.size() + 4096;
}

// Deeper lists indent no further, so a list nested a thousand times over
// does not turn every item into a line of spaces.
constexpr int deepestIndent = 5;

} // namespace

QString HtmlToText::convert(const QString &html)
{
    return convert(html, HtmlDocument(html.toUtf8()));
}

QString HtmlToText::convert(const QString &html, const HtmlDocument &document)
{
    const GumboOutput *output = document.output();
    // A letter nesting too deep is refused before it is sent; it has no twin.
    if (!output)
        return QString();
    TextWriter writer(sizeLimit(html));
    int listDepth = 0;
    int preDepth = 0;
    // The parser repeats an unclosed <a> in every block that follows it, each
    // copy pointing at the same attribute in the source: its address is
    // written out once, for the first copy.
    QSet<const char *> spelledAddresses;

    auto enter = [&](const GumboNode *node, QList<Frame> *stack) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = QString::fromUtf8(node->v.text.text);
            if (preDepth > 0)
                writer.verbatim(text);
            else
                writer.text(text);
            return;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            break;
        default:
            return; // comments and the document node's own data
        }
        const GumboElement &element = node->v.element;
        if (isDropped(element.tag))
            return;
        if (element.tag == GUMBO_TAG_BR) {
            writer.lineBreak();
            return;
        }
        if (element.tag == GUMBO_TAG_IMG) {
            writer.text(attribute(element, "alt"));
            return;
        }
        if (element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH)
            writer.text(u" "_s); // cells of a row stay apart
        writer.block(blockLines(element.tag, listDepth));
        Frame frame;
        frame.node = node;
        switch (element.tag) {
        case GUMBO_TAG_LI:
            writer.lineStart(QString(qBound(0, listDepth - 1, deepestIndent) * 2, u' ') + u"– "_s);
            break;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_MENU:
            ++listDepth;
            break;
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TEXTAREA:
            ++preDepth;
            break;
        case GUMBO_TAG_A: {
            const GumboAttribute *href = gumbo_get_attribute(&element.attributes, "href");
            if (!href || spelledAddresses.contains(href->original_value.data))
                break;
            QString address = QString::fromUtf8(href->value).trimmed();
            if (address.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
                address = address.mid(7);
            if (!address.isEmpty() && !address.startsWith(u'#')
                && !address.startsWith(u"javascript:"_s, Qt::CaseInsensitive)) {
                spelledAddresses.insert(href->original_value.data);
                frame.linkAddress = address;
                frame.linkStart = writer.position();
            }
            break;
        }
        default:
            break;
        }
        stack->append(frame);
    };

    auto leave = [&](const Frame &frame) {
        const GumboElement &element = frame.node->v.element;
        switch (element.tag) {
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_MENU:
            --listDepth;
            break;
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TEXTAREA:
            --preDepth;
            break;
        case GUMBO_TAG_A:
            if (frame.linkStart >= 0) {
                const QString text = writer.since(frame.linkStart);
                if (text.isEmpty()) {
                    // A picture without alt text, say: the address stands alone.
                    writer.setSpacePending(true);
                    writer.text(frame.linkAddress);
                    writer.setSpacePending(true);
                } else if (text != frame.linkAddress) {
                    const bool space = writer.spacePending();
                    writer.setSpacePending(false);
                    writer.append(u" ("_s + frame.linkAddress + u')');
                    writer.setSpacePending(space);
                }
            }
            break;
        default:
            break;
        }
        writer.block(blockLines(element.tag, listDepth));
    };

    // Walked with a stack of its own: a letter may nest deeper than a thread's stack.
    QList<Frame> stack(1);
    stack.first().node = output->document;
    while (!stack.isEmpty() && !writer.isFull()) {
        Frame &top = stack.last();
        const GumboVector &children = top.node->type == GUMBO_NODE_DOCUMENT ? top.node->v.document.children
                                                                            : top.node->v.element.children;
        if (top.next < children.length) {
            const auto *child = static_cast<const GumboNode *>(children.data[top.next++]);
            enter(child, &stack);
            continue;
        }
        const Frame done = stack.takeLast();
        if (done.node->type != GUMBO_NODE_DOCUMENT)
            leave(done);
    }
    return writer.result();
}
