// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlDocument.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// An open element of the scan. Elements are told apart by their tag alone:
// this gumbo takes every element it has no tag for as the same one, so an
// unknown end tag closes the nearest unknown element, whatever its name.
struct Open
{
    GumboTag tag;
    bool formatting = false;
};

bool isVoid(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// Elements whose content is text up to their own end tag.
bool isRawText(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
        return true;
    default:
        return false;
    }
}

// What an element search stops at: elements that open a scope of their own.
bool isScopeBoundary(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
        return true;
    default:
        return false;
    }
}

// Elements that an unknown end tag does not close past.
bool isSpecial(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return isScopeBoundary(tag);
    }
}

// Start tags that close an open <p>.
bool closesParagraph(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

// Elements the parser opens again in every block that follows while they
// are not closed by their own end tag.
bool isFormatting(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
        return true;
    default:
        return false;
    }
}

bool isHeading(GumboTag tag)
{
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

bool isTableSection(GumboTag tag)
{
    return tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT;
}

// The open elements of the scan, and the formatting elements the parser
// would open again (at most three alike, as the parser keeps them).
struct Scan
{
    QList<Open> open;
    int openFormatting = 0;
    QList<QByteArray> formatting;

    void pop(qsizetype keep)
    {
        for (qsizetype i = keep; i < open.size(); ++i)
            openFormatting -= open[i].formatting ? 1 : 0;
        open.resize(keep);
    }
    // Closes the topmost open element that matches, unless an element that
    // stops the search lies above it.
    template <typename Matches, typename Stops> void close(Matches matches, Stops stops)
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (matches(open[i])) {
                pop(i);
                return;
            }
            if (stops(open[i].tag))
                return;
        }
    }
    // The depth the parser's tree reaches here: the open elements, and the
    // formatting ones closed by a block that it opens again inside the next.
    int depth() const
    {
        return int(open.size() + std::max<qsizetype>(0, formatting.size() - openFormatting));
    }
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNameChar(char c)
{
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '/' && c != '>';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the tree's elements nest deeper than limit, html, head and body
// not counted (as the scan counts), walked without recursion.
bool nestsDeeperThan(const GumboNode *root, int limit)
{
    QList<std::pair<const GumboNode *, int>> stack { { root, 0 } };
    while (!stack.isEmpty()) {
        const auto [node, depth] = stack.takeLast();
        const GumboElement &element = node->v.element;
        const int level = depth
            + (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY
                    ? 0
                    : 1);
        if (level > limit)
            return true;
        for (unsigned i = 0; i < element.children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
                stack.append({ child, level });
        }
    }
    return false;
}

} // namespace

int HtmlDocument::nestingDepth(QByteArrayView html, int limit)
{
    Scan scan;
    QList<Open> &open = scan.open;
    int deepest = 0;
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size && deepest <= limit) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0 || lt + 1 >= size)
            break;
        i = lt + 1;
        const char next = html[i];
        if (html.sliced(lt).startsWith("<!--")) {
            // "<!-->" and "<!--->" are whole (empty) comments; others end at
            // "-->" or "--!>", whichever comes first.
            const QByteArrayView rest = html.sliced(lt + 4);
            if (rest.startsWith('>') || rest.startsWith("->")) {
                i = html.indexOf('>', lt + 4) + 1;
                continue;
            }
            const qsizetype end = html.indexOf("-->", lt + 4);
            const qsizetype bang = html.indexOf("--!>", lt + 4);
            if (end < 0 && bang < 0)
                break;
            i = bang >= 0 && (end < 0 || bang < end) ? bang + 4 : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {
            const qsizetype end = html.indexOf('>', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        const bool closing = next == '/';
        if (closing)
            ++i;
        if (i >= size || !isLetter(html[i]))
            continue; // text
        const qsizetype nameStart = i;
        while (i < size && isNameChar(html[i]))
            ++i;
        const QByteArray name = html.sliced(nameStart, i - nameStart).toByteArray().toLower();
        const qsizetype attributesStart = i;
        // The attributes up to the tag's end, as the tokenizer reads them: a
        // quote opens a value only right after "=" (elsewhere it is a
        // character), and an unquoted value runs to a space or ">".
        bool selfClosing = false;
        bool named = false; // an attribute name was read, and no value yet
        bool unquoted = false;
        for (; i < size; ++i) {
            const char c = html[i];
            if (unquoted) {
                if (isSpace(c))
                    unquoted = false;
                else if (c == '>')
                    break;
                continue;
            }
            if (c == '>') {
                selfClosing = html[i - 1] == '/';
                break;
            }
            if (c == '=' && named) {
                qsizetype value = i + 1;
                while (value < size && isSpace(html[value]))
                    ++value;
                named = false;
                if (value < size && (html[value] == '"' || html[value] == '\'')) {
                    const qsizetype close = html.indexOf(html[value], value + 1);
                    i = close < 0 ? size : close;
                } else {
                    unquoted = true;
                    i = value - 1;
                }
            } else if (c == '/') {
                named = false;
            } else if (!isSpace(c)) {
                named = true;
            }
        }
        if (i >= size)
            break;
        ++i;
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        const Open element { tag, isFormatting(tag) };
        // The document's own elements are one each, however often they are written.
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY)
            continue;

        if (closing) {
            if (element.formatting) {
                for (qsizetype at = scan.formatting.size() - 1; at >= 0; --at) {
                    if (scan.formatting[at].startsWith(name + ' ')) {
                        scan.formatting.removeAt(at);
                        break;
                    }
                }
            }
            scan.close([&](const Open &each) { return each.tag == tag; },
                [&](GumboTag each) {
                    // A table's end closes its open cells and rows; their ends
                    // look as far as their table.
                    if (tag == GUMBO_TAG_TABLE)
                        return each == GUMBO_TAG_HTML || each == GUMBO_TAG_TEMPLATE;
                    if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR
                        || isTableSection(tag) || tag == GUMBO_TAG_CAPTION)
                        return each == GUMBO_TAG_TABLE || each == GUMBO_TAG_HTML
                            || each == GUMBO_TAG_TEMPLATE;
                    if (tag == GUMBO_TAG_P)
                        return isScopeBoundary(each) || each == GUMBO_TAG_BUTTON;
                    if (tag == GUMBO_TAG_LI)
                        return isScopeBoundary(each) || each == GUMBO_TAG_OL || each == GUMBO_TAG_UL;
                    // Other end tags close past no special element.
                    return isSpecial(tag) ? isScopeBoundary(each) : isSpecial(each);
                });
            continue;
        }
        // An element with no content is one level below the open ones.
        if (isVoid(tag)) {
            deepest = std::max(deepest, scan.depth() + 1);
            continue;
        }
        if (isRawText(tag) || tag == GUMBO_TAG_PLAINTEXT) {
            if (tag == GUMBO_TAG_PLAINTEXT)
                break;
            // Its text runs to its own end tag, in any letter case.
            const QByteArray end = "</" + name;
            qsizetype at = i;
            while ((at = html.indexOf("</", at)) >= 0
                && html.sliced(at, std::min(end.size(), size - at)).toByteArray().toLower() != end)
                at += 2;
            if (at < 0)
                break;
            i = at;
            continue;
        }
        if (selfClosing && std::any_of(open.cbegin(), open.cend(), [](const Open &each) {
                return each.tag == GUMBO_TAG_SVG || each.tag == GUMBO_TAG_MATH;
            })) {
            // "/>" closes an element only inside <svg> and <math>.
            deepest = std::max(deepest, scan.depth() + 1);
            continue;
        }
        // Parts of a table outside any table are ignored by the parser.
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR || isTableSection(tag)
                || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COLGROUP)
            && std::none_of(
                open.cbegin(), open.cend(), [](const Open &each) { return each.tag == GUMBO_TAG_TABLE; }))
            continue;
        // Start tags that close an open element first, as the parser does.
        if (closesParagraph(tag)) {
            scan.close([](const Open &each) { return each.tag == GUMBO_TAG_P; },
                [](GumboTag each) { return isScopeBoundary(each) || each == GUMBO_TAG_BUTTON; });
        }
        // A new item closes the open one of its kind unless a special element
        // other than address, div or p lies above it (a heading, a list...).
        const auto itemSearchStops = [](GumboTag each) {
            return isSpecial(each) && each != GUMBO_TAG_ADDRESS && each != GUMBO_TAG_DIV
                && each != GUMBO_TAG_P;
        };
        if (tag == GUMBO_TAG_LI) {
            scan.close([](const Open &each) { return each.tag == GUMBO_TAG_LI; }, itemSearchStops);
        } else if (tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
            scan.close([](const Open &each) { return each.tag == GUMBO_TAG_DD || each.tag == GUMBO_TAG_DT; },
                itemSearchStops);
        } else if (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || isTableSection(tag)) {
            // A new row closes the open cell and row; a new cell the open cell;
            // a new section all of these.
            scan.close(
                [&](const Open &each) {
                    if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
                        return each.tag == GUMBO_TAG_TD || each.tag == GUMBO_TAG_TH;
                    if (tag == GUMBO_TAG_TR)
                        return each.tag == GUMBO_TAG_TR;
                    return isTableSection(each.tag);
                },
                [](GumboTag each) { return each == GUMBO_TAG_TABLE || each == GUMBO_TAG_HTML; });
        } else if (tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) {
            if (!open.isEmpty() && open.last().tag == GUMBO_TAG_OPTION)
                scan.pop(open.size() - 1);
            if (tag == GUMBO_TAG_OPTGROUP && !open.isEmpty() && open.last().tag == GUMBO_TAG_OPTGROUP)
                scan.pop(open.size() - 1);
        } else if (isHeading(tag)) {
            if (!open.isEmpty() && isHeading(open.last().tag))
                scan.pop(open.size() - 1);
        } else if (tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR) {
            // A link inside a link closes the outer one.
            scan.close([&](const Open &each) { return each.tag == tag; }, isScopeBoundary);
        }
        // Rows and cells outside a row or section get the parser's implied ones.
        const auto top = [&] { return open.isEmpty() ? GUMBO_TAG_UNKNOWN : open.last().tag; };
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR) && top() == GUMBO_TAG_TABLE)
            open.append(Open { GUMBO_TAG_TBODY });
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && isTableSection(top()))
            open.append(Open { GUMBO_TAG_TR });
        QByteArray key;
        if (element.formatting) {
            key = name + ' ' + html.sliced(attributesStart, i - attributesStart).toByteArray();
            scan.formatting.append(key);
            ++scan.openFormatting;
        }
        open.append(element);
        deepest = std::max(deepest, scan.depth());
        // Only three alike are opened again; the earliest is forgotten.
        if (element.formatting && scan.formatting.count(key) > 3)
            scan.formatting.removeAt(scan.formatting.indexOf(key));
    }
    return deepest;
}

QString HtmlDocument::tooDeep()
{
    return QCoreApplication::translate("HtmlDocument",
        "Разметка письма вложена глубже %1 уровней (элементы открываются и не закрываются). "
        "Откройте письмо в редакторе, уберите лишние вложенные списки и блоки или сохраните его "
        "заново и попробуйте снова.")
        .arg(MaxDepth);
}

// Every block gumbo asks for is linked in, so the whole tree is freed without
// gumbo's recursive walk, which a deep tree would take past the stack.
struct alignas(std::max_align_t) HtmlDocument::Block
{
    Block *previous;
    Block *next;
};

void *HtmlDocument::allocate(void *arena, size_t size)
{
    auto *document = static_cast<HtmlDocument *>(arena);
    auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
    if (!block)
        qFatal("HtmlDocument: out of memory");
    block->previous = nullptr;
    block->next = document->m_blocks;
    if (block->next)
        block->next->previous = block;
    document->m_blocks = block;
    return block + 1;
}

void HtmlDocument::release(void *arena, void *pointer)
{
    if (!pointer)
        return;
    auto *document = static_cast<HtmlDocument *>(arena);
    auto *block = static_cast<Block *>(pointer) - 1;
    if (block->previous)
        block->previous->next = block->next;
    else
        document->m_blocks = block->next;
    if (block->next)
        block->next->previous = block->previous;
    std::free(block);
}

HtmlDocument::HtmlDocument(QByteArrayView utf8)
{
    if (nestingDepth(utf8) > MaxDepth)
        return;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = MaxErrors;
    options.allocator = &HtmlDocument::allocate;
    options.deallocator = &HtmlDocument::release;
    options.userdata = this;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.data(), size_t(utf8.size()));
    // The scan follows gumbo's rules only so far: where misnested markup makes
    // the tree deeper than it counted, the tree itself decides. The blocks are
    // freed with the document.
    if (!nestsDeeperThan(output->root, MaxDepth))
        m_output = output;
}

HtmlDocument::~HtmlDocument()
{
    while (m_blocks) {
        Block *next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
}
