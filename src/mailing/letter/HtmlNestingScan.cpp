// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlNestingScan.h"

#include "HtmlTagRules.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>

#include <gumbo.h>

#include <algorithm>

using namespace HtmlTagRules;

namespace {

// An open element of the scan. Elements are told apart by their tag alone:
// this gumbo takes every element it has no tag for as the same one, so an
// unknown end tag closes the nearest unknown element, whatever its name.
struct Open
{
    GumboTag tag;
    // How deep the element lies in the parser's tree, which the open elements
    // no longer follow once misnested formatting has been moved around, and
    // how deep what it holds reaches (moved along with it).
    int depth = 0;
    int reached = 0;
    // The element's entry among the active formatting elements, 0 for none.
    quint32 active = 0;
    // Elements of <svg> and <math> are not read by HTML's rules, and their
    // end tags go by the name as written (hashed), not by gumbo's tag.
    GumboNamespaceEnum space = GUMBO_NAMESPACE_HTML;
    size_t name = 0;

    bool foreign() const { return space != GUMBO_NAMESPACE_HTML; }
};

// An entry of the parser's list of active formatting elements: the elements
// it opens again in every block that follows while they are not closed by
// their own end tag. Id 0 is a marker (a table cell, an object...), past
// which the list is not searched.
struct Active
{
    GumboTag tag;
    QByteArray key; // the name and attributes as written
    quint32 id = 0;
};

// Elements of <svg> and <math> whose content is HTML again.
bool isIntegrationPoint(const Open &element)
{
    if (element.space == GUMBO_NAMESPACE_SVG)
        return element.tag == GUMBO_TAG_FOREIGNOBJECT || element.tag == GUMBO_TAG_DESC
            || element.tag == GUMBO_TAG_TITLE;
    if (element.space == GUMBO_NAMESPACE_MATHML)
        return element.tag == GUMBO_TAG_MI || element.tag == GUMBO_TAG_MO || element.tag == GUMBO_TAG_MN
            || element.tag == GUMBO_TAG_MS || element.tag == GUMBO_TAG_MTEXT;
    return false;
}

// An open element as HTML's rules see it: one of <svg> or <math> is an
// unknown element to them, except those whose content is HTML again, which
// bound a scope and stop a search as <object> does.
GumboTag seen(const Open &element)
{
    if (!element.foreign())
        return element.tag;
    return isIntegrationPoint(element)
            || (element.space == GUMBO_NAMESPACE_MATHML && element.tag == GUMBO_TAG_ANNOTATION_XML)
        ? GUMBO_TAG_OBJECT
        : GUMBO_TAG_UNKNOWN;
}

// The open elements of the scan and the active formatting elements, changed
// as gumbo changes its own, and the deepest level the tree reaches.
struct Scan
{
    QList<Open> open;
    QList<Active> active;
    int activeOpen = 0; // open elements with an entry in active
    int markers = 0;
    quint32 lastId = 0;
    bool form = false; // a <form> was opened and not ended by </form>
    int deepest = 0;

    int topDepth() const { return open.isEmpty() ? 0 : open.last().depth; }
    // Whether what follows is read by HTML's rules, not by those of <svg>
    // and <math> (whose elements nest as they are written).
    bool htmlContent() const
    {
        return open.isEmpty() || !open.last().foreign() || isIntegrationPoint(open.last());
    }
    // Active formatting elements that are closed: the parser opens them again
    // before the next text or inline element.
    int pending() const { return int(active.size()) - markers - activeOpen; }
    // Records the level reached at the current element (plus extra); the
    // count of open elements too, since gumbo's work per tag grows with it.
    void reach(int extra = 0)
    {
        if (!open.isEmpty())
            open.last().reached = std::max(open.last().reached, open.last().depth + pending() + extra);
        deepest = std::max(deepest, int(std::max<qsizetype>(open.size(), topDepth())) + pending() + extra);
    }
    // Takes the element at index off the open elements; what it holds is
    // counted with the element below it.
    void drop(qsizetype index)
    {
        if (index > 0)
            open[index - 1].reached = std::max(open[index - 1].reached, open[index].reached);
        open.removeAt(index);
    }

    qsizetype openIndex(quint32 id) const
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i].active == id)
                return i;
        }
        return -1;
    }
    // The last entry for tag after the last marker, or -1.
    qsizetype lastActive(GumboTag tag) const
    {
        for (qsizetype i = active.size() - 1; i >= 0 && active[i].id != 0; --i) {
            if (active[i].tag == tag)
                return i;
        }
        return -1;
    }
    void removeActive(qsizetype at)
    {
        const quint32 id = active[at].id;
        active.removeAt(at);
        if (id == 0) {
            --markers;
            return;
        }
        const qsizetype element = openIndex(id);
        if (element >= 0) {
            open[element].active = 0;
            --activeOpen;
        }
    }
    void removeActiveId(quint32 id)
    {
        for (qsizetype i = active.size() - 1; i >= 0; --i) {
            if (active[i].id == id) {
                removeActive(i);
                return;
            }
        }
    }

    void push(GumboTag tag, quint32 id = 0, GumboNamespaceEnum space = GUMBO_NAMESPACE_HTML, size_t name = 0)
    {
        open.append(Open { tag, topDepth() + 1, topDepth() + 1, id, space, name });
        if (id != 0)
            ++activeOpen;
        if (isMarker(tag) && space == GUMBO_NAMESPACE_HTML) {
            active.append(Active { GUMBO_TAG_UNKNOWN, {}, 0 });
            ++markers;
        }
    }
    // Opens again the closed formatting elements after the last open one (or
    // marker), as the parser does before text and inline elements.
    void reconstruct()
    {
        qsizetype from = active.size();
        while (from > 0 && active[from - 1].id != 0 && openIndex(active[from - 1].id) < 0)
            --from;
        for (; from < active.size(); ++from)
            push(active[from].tag, active[from].id);
    }
    // Text: outside a table's own parts and outside <svg> and <math>, it opens
    // the closed formatting elements again.
    void text()
    {
        const GumboTag top = open.isEmpty() ? GUMBO_TAG_BODY : open.last().tag;
        if (htmlContent() && !inSelect() && top != GUMBO_TAG_TABLE && top != GUMBO_TAG_TR
            && !isTableSection(top))
            reconstruct();
        reach();
    }
    // Opens a formatting element; of more than three alike (same name and
    // attributes) the earliest is no longer opened again.
    void pushFormatting(GumboTag tag, const QByteArray &key)
    {
        qsizetype alike = 0;
        qsizetype earliest = -1;
        for (qsizetype i = active.size() - 1; i >= 0 && active[i].id != 0; --i) {
            if (active[i].key == key) {
                ++alike;
                earliest = i;
            }
        }
        if (alike >= 3)
            removeActive(earliest);
        active.append(Active { tag, key, ++lastId });
        push(tag, lastId);
    }
    void pop(qsizetype keep)
    {
        // A cell, caption or object takes the formatting opened inside it
        // along, up to the last marker, when it is what is closed (a table's
        // end closes its cell first); once however many markers go, so an
        // outer one may stay behind.
        bool marked = false;
        while (open.size() > keep) {
            const Open element = open.takeLast();
            if (!open.isEmpty())
                open.last().reached = std::max(open.last().reached, element.reached);
            if (element.active != 0)
                --activeOpen;
            const bool cell = element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH
                || element.tag == GUMBO_TAG_CAPTION;
            marked
                = marked || (!element.foreign() && (cell || (open.size() == keep && isMarker(element.tag))));
        }
        if (marked) {
            while (!active.isEmpty() && active.last().id != 0)
                removeActive(active.size() - 1);
            if (!active.isEmpty())
                removeActive(active.size() - 1);
        }
    }
    // Closes the topmost open element that matches, unless an element that
    // stops the search lies above it.
    template <typename Matches, typename Stops> bool close(Matches matches, Stops stops)
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (matches(open[i])) {
                pop(i);
                return true;
            }
            if (stops(seen(open[i])))
                return false;
        }
        return false;
    }
    // Whether the parser reads the tags as inside a list box.
    bool inSelect() const { return select() >= 0; }
    // The list box the parser reads the tags in, or -1.
    qsizetype select() const
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i].foreign())
                return -1;
            if (open[i].tag != GUMBO_TAG_OPTION && open[i].tag != GUMBO_TAG_OPTGROUP)
                return open[i].tag == GUMBO_TAG_SELECT ? i : -1;
        }
        return -1;
    }
    // Whether that list box is in a table, whose parts then end it.
    bool selectInTable() const
    {
        for (qsizetype i = select() - 1; i >= 0; --i) {
            if (open[i].tag == GUMBO_TAG_TEMPLATE && !open[i].foreign())
                return false;
            if (open[i].tag == GUMBO_TAG_TABLE && !open[i].foreign())
                return true;
        }
        return false;
    }
    void closeSelect()
    {
        close([](const Open &each) { return each.tag == GUMBO_TAG_SELECT && !each.foreign(); },
            [](GumboTag) { return false; });
    }
    // Whether parts of a table are taken here: inside a table, or in a
    // template that holds them (its first element decides how the parser
    // reads it).
    bool takesTableParts() const
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i].foreign())
                continue;
            if (open[i].tag == GUMBO_TAG_TABLE)
                return true;
            if (open[i].tag == GUMBO_TAG_TEMPLATE) {
                if (i + 1 == open.size())
                    return true;
                const GumboTag first = open[i + 1].tag;
                return first == GUMBO_TAG_TD || first == GUMBO_TAG_TH || first == GUMBO_TAG_TR
                    || first == GUMBO_TAG_CAPTION || first == GUMBO_TAG_COLGROUP || isTableSection(first);
            }
        }
        return false;
    }
    bool inTemplate() const
    {
        return std::any_of(open.cbegin(), open.cend(),
            [](const Open &each) { return each.tag == GUMBO_TAG_TEMPLATE && !each.foreign(); });
    }
    bool inTableScope(GumboTag tag) const
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i].foreign())
                continue;
            if (open[i].tag == tag)
                return true;
            if (open[i].tag == GUMBO_TAG_TABLE || open[i].tag == GUMBO_TAG_TEMPLATE)
                return false;
        }
        return false;
    }
    void closeCaption()
    {
        if (inTableScope(GUMBO_TAG_CAPTION))
            close([](const Open &each) { return each.tag == GUMBO_TAG_CAPTION && !each.foreign(); },
                [](GumboTag) { return false; });
    }
    bool inScope(GumboTag tag) const
    {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i].tag == tag && !open[i].foreign())
                return true;
            if (isScopeBoundary(seen(open[i])))
                return false;
        }
        return false;
    }

    // The end of a formatting element that blocks were opened in (or a new
    // <a> or <nobr> inside an open one), as gumbo's adoption agency takes it:
    // the first block above the formatting element stays open, moved up to
    // where the formatting element was, and takes a copy of it around its
    // content. Up to three formatting elements in between are copied around
    // the block, the other elements in between are closed, except formatting
    // ones past the third, which gumbo leaves open where they are.
    void adopt(GumboTag subject)
    {
        if (!open.isEmpty() && open.last().tag == subject && open.last().active == 0
            && !open.last().foreign()) {
            pop(open.size() - 1);
            return;
        }
        for (int round = 0; round < 8; ++round) {
            const qsizetype entry = lastActive(subject);
            if (entry < 0)
                return;
            const quint32 id = active[entry].id;
            const qsizetype formatting = openIndex(id);
            if (formatting < 0) {
                removeActive(entry);
                return;
            }
            if (!inScope(subject))
                return;
            qsizetype block = formatting + 1;
            while (block < open.size() && !isSpecial(seen(open[block])))
                ++block;
            if (block == open.size()) {
                pop(formatting);
                removeActiveId(id);
                return;
            }
            int visited = 0;
            for (qsizetype i = block - 1; i > formatting; --i) {
                ++visited;
                if (open[i].active != 0) {
                    if (visited > 3)
                        removeActiveId(open[i].active);
                    continue;
                }
                drop(i);
                --block;
            }
            // What stays open in between: the copies, one in another, then the
            // block in the innermost, then the formatting element's copy with
            // all the block held so far, closed or open.
            int depth = formatting > 0 ? open[formatting - 1].depth : 0;
            for (qsizetype i = formatting + 1; i < block; ++i) {
                if (open[i].active != 0)
                    open[i].depth = ++depth;
            }
            Open &moved = open[block];
            const int shift = depth + 2 - moved.depth;
            moved.depth = depth + 1;
            moved.reached = std::max(moved.reached + shift, moved.depth + 1);
            for (qsizetype i = block + 1; i < open.size(); ++i) {
                open[i].depth += shift;
                open[i].reached += shift;
                deepest = std::max(deepest, open[i].reached);
            }
            deepest = std::max(deepest, moved.reached);
            for (qsizetype i = formatting + 1; i < block; ++i) {
                if (open[i].active != 0)
                    open[i].reached = std::max(open[i].reached, moved.reached);
            }
            Open copy = open[formatting];
            copy.depth = moved.depth + 1;
            copy.reached = moved.reached;
            open.insert(block + 1, copy);
            drop(formatting);
            reach();
        }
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

} // namespace

namespace HtmlNestingScan {

int depth(QByteArrayView html, int limit)
{
    Scan scan;
    QList<Open> &open = scan.open;
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size && scan.deepest <= limit) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt != i || lt + 1 >= size)
            scan.text();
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
        if (i >= size || !isLetter(html[i])) {
            if (!closing)
                scan.text(); // "<" is text here
            continue;
        }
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
        const bool formatting = isFormatting(tag);
        // The document's own elements are one each, however often they are written.
        const bool documentElement = tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY;

        if (closing) {
            if (documentElement)
                continue;
            // In <svg> and <math> an end tag closes the nearest of their
            // elements it names; past them it is read as HTML.
            if (!open.isEmpty() && open.last().foreign()) {
                qsizetype at = open.size() - 1;
                while (at >= 0 && open[at].foreign() && open[at].name != qHash(name))
                    --at;
                if (at >= 0 && open[at].foreign()) {
                    scan.pop(at);
                    continue;
                }
            }
            // In a list box the end tags of other elements are ignored; those
            // of a table's parts end the list box first.
            if (scan.inSelect()) {
                if ((tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD
                        || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_CAPTION || isTableSection(tag))
                    && scan.selectInTable()) {
                    if (!scan.inTableScope(tag))
                        continue;
                    scan.closeSelect();
                } else if (tag != GUMBO_TAG_OPTION && tag != GUMBO_TAG_OPTGROUP && tag != GUMBO_TAG_SELECT
                    && tag != GUMBO_TAG_TEMPLATE)
                    continue;
            }
            // </form> takes the form off the open elements, but what is open
            // inside it stays open (in a template it is an ordinary end tag).
            if (tag == GUMBO_TAG_FORM && !scan.inTemplate()) {
                if (scan.form) {
                    scan.form = false;
                    for (qsizetype at = open.size() - 1; at >= 0; --at) {
                        if (open[at].tag == GUMBO_TAG_FORM && !open[at].foreign()) {
                            scan.drop(at);
                            break;
                        }
                        if (isScopeBoundary(seen(open[at])))
                            break;
                    }
                }
                continue;
            }
            if (formatting) {
                scan.adopt(tag);
                continue;
            }
            // A table's end in its caption ends the caption first.
            if (tag == GUMBO_TAG_TABLE)
                scan.closeCaption();
            // </br> is taken for <br>.
            if (tag == GUMBO_TAG_BR) {
                scan.reconstruct();
                scan.reach(1);
                continue;
            }
            // A heading's end tag ends whichever heading is open.
            const bool closed = scan.close(
                [&](const Open &each) {
                    return (each.tag == tag || (isHeading(tag) && isHeading(each.tag))) && !each.foreign();
                },
                [&](GumboTag each) {
                    // A table's end closes its open cells and rows; their ends
                    // look as far as their table.
                    if (tag == GUMBO_TAG_TABLE)
                        return each == GUMBO_TAG_HTML || each == GUMBO_TAG_TEMPLATE;
                    // A template's end closes all that is open in it.
                    if (tag == GUMBO_TAG_TEMPLATE)
                        return each == GUMBO_TAG_HTML;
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
            // </p> with no paragraph open makes an empty one.
            if (tag == GUMBO_TAG_P && !closed)
                scan.reach(1);
            continue;
        }
        const QByteArrayView attributes = html.sliced(attributesStart, i - attributesStart);
        if (!scan.htmlContent()) {
            if (!leavesForeignContent(tag, attributes)) {
                // "/>" closes an element only here.
                if (selfClosing)
                    scan.reach(1);
                else
                    scan.push(tag, 0, open.last().space, qHash(name));
                scan.reach();
                continue;
            }
            while (!scan.htmlContent())
                scan.pop(open.size() - 1);
        }
        if (documentElement)
            continue;
        // In a list box only options, scripts and what ends the list box
        // count; other tags are ignored (their text too is markup then).
        if (scan.inSelect()) {
            if (tag == GUMBO_TAG_SELECT) {
                scan.closeSelect();
                continue;
            }
            if (tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_KEYGEN || tag == GUMBO_TAG_TEXTAREA
                || ((tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD
                        || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_CAPTION || isTableSection(tag))
                    && scan.selectInTable()))
                scan.closeSelect();
            else if (tag != GUMBO_TAG_OPTION && tag != GUMBO_TAG_OPTGROUP && tag != GUMBO_TAG_SCRIPT
                && tag != GUMBO_TAG_TEMPLATE)
                continue;
        }
        if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH) {
            scan.reconstruct();
            if (selfClosing)
                scan.reach(1);
            else
                scan.push(
                    tag, 0, tag == GUMBO_TAG_SVG ? GUMBO_NAMESPACE_SVG : GUMBO_NAMESPACE_MATHML, qHash(name));
            scan.reach();
            continue;
        }
        // While a form is open, another <form> is ignored (but for in a template).
        const bool inTemplate = tag == GUMBO_TAG_FORM && scan.inTemplate();
        if (tag == GUMBO_TAG_FORM && scan.form && !inTemplate)
            continue;
        // An element with no content is one level below the open ones.
        if (isVoid(tag)) {
            if (!keepsFormattingClosed(tag))
                scan.reconstruct();
            scan.reach(1);
            continue;
        }
        if (isRawText(tag) || tag == GUMBO_TAG_PLAINTEXT) {
            if (tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_PLAINTEXT) {
                scan.close([](const Open &each) { return each.tag == GUMBO_TAG_P && !each.foreign(); },
                    [](GumboTag each) { return isScopeBoundary(each) || each == GUMBO_TAG_BUTTON; });
            }
            if (tag == GUMBO_TAG_XMP)
                scan.reconstruct();
            scan.reach(1);
            if (tag == GUMBO_TAG_PLAINTEXT)
                break;
            // Its text runs to its own end tag, in any letter case. Without
            // one the rest is its text, but is scanned on as markup all the
            // same: an element taken for raw text by mistake hides nothing.
            const QByteArray end = "</" + name;
            qsizetype at = i;
            while ((at = html.indexOf("</", at)) >= 0
                && html.sliced(at, std::min(end.size(), size - at)).toByteArray().toLower() != end)
                at += 2;
            if (at >= 0)
                i = at;
            continue;
        }
        // A new part of a table ends the open caption first.
        if (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP
            || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR || isTableSection(tag))
            scan.closeCaption();
        // Parts of a table outside any table are ignored by the parser.
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR || isTableSection(tag)
                || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COLGROUP)
            && !scan.takesTableParts())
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
                [](GumboTag each) {
                    return each == GUMBO_TAG_TABLE || each == GUMBO_TAG_HTML || each == GUMBO_TAG_TEMPLATE;
                });
        } else if (tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) {
            if (!open.isEmpty() && open.last().tag == GUMBO_TAG_OPTION)
                scan.pop(open.size() - 1);
            if (tag == GUMBO_TAG_OPTGROUP && !open.isEmpty() && open.last().tag == GUMBO_TAG_OPTGROUP)
                scan.pop(open.size() - 1);
        } else if (tag == GUMBO_TAG_BUTTON) {
            // A button in a button ends the outer one.
            if (scan.inScope(GUMBO_TAG_BUTTON))
                scan.close([](const Open &each) { return each.tag == GUMBO_TAG_BUTTON && !each.foreign(); },
                    [](GumboTag) { return false; });
        } else if (tag == GUMBO_TAG_RB || tag == GUMBO_TAG_RP || tag == GUMBO_TAG_RT
            || tag == GUMBO_TAG_RTC) {
            // Ruby text in a ruby ends the open items, paragraphs and ruby
            // parts above it.
            if (scan.inScope(GUMBO_TAG_RUBY)) {
                while (!open.isEmpty() && !open.last().foreign()) {
                    const GumboTag top = open.last().tag;
                    if (top == GUMBO_TAG_RTC && (tag == GUMBO_TAG_RT || tag == GUMBO_TAG_RP))
                        break;
                    if (top != GUMBO_TAG_DD && top != GUMBO_TAG_DT && top != GUMBO_TAG_LI
                        && top != GUMBO_TAG_OPTION && top != GUMBO_TAG_OPTGROUP && top != GUMBO_TAG_P
                        && top != GUMBO_TAG_RB && top != GUMBO_TAG_RP && top != GUMBO_TAG_RT
                        && top != GUMBO_TAG_RTC)
                        break;
                    scan.pop(open.size() - 1);
                }
            }
        } else if (isHeading(tag)) {
            if (!open.isEmpty() && isHeading(open.last().tag))
                scan.pop(open.size() - 1);
        } else if (tag == GUMBO_TAG_A) {
            // A link inside a link ends the outer one as its misplaced end tag
            // would, and drops it from the open elements if that left it open
            // (what it holds stays open, as deep as it was).
            if (scan.lastActive(GUMBO_TAG_A) >= 0) {
                scan.adopt(GUMBO_TAG_A);
                const qsizetype left = scan.lastActive(GUMBO_TAG_A);
                if (left >= 0) {
                    const qsizetype element = scan.openIndex(scan.active[left].id);
                    scan.removeActive(left);
                    if (element >= 0)
                        scan.drop(element);
                }
            }
        } else if (tag == GUMBO_TAG_NOBR) {
            // The closed formatting is opened again first, so an outer <nobr>
            // may be open again to be ended.
            scan.reconstruct();
            if (scan.inScope(GUMBO_TAG_NOBR))
                scan.adopt(GUMBO_TAG_NOBR);
        }
        // Rows and cells outside a row or section get the parser's implied ones.
        const auto top = [&] { return open.isEmpty() ? GUMBO_TAG_UNKNOWN : open.last().tag; };
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR) && top() == GUMBO_TAG_TABLE)
            scan.push(GUMBO_TAG_TBODY);
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && isTableSection(top()))
            scan.push(GUMBO_TAG_TR);
        if (!keepsFormattingClosed(tag))
            scan.reconstruct();
        if (formatting)
            scan.pushFormatting(tag, name + ' ' + attributes.toByteArray());
        else
            scan.push(tag);
        scan.form = scan.form || (tag == GUMBO_TAG_FORM && !inTemplate);
        scan.reach();
    }
    return scan.deepest;
}

} // namespace HtmlNestingScan
