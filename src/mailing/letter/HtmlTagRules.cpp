// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlTagRules.h"

#include <QByteArray>

namespace HtmlTagRules {

// Answers yes-or-no questions about a tag, each from a fixed list, so that nesting can be judged
// from tags alone. The functions keep no state and may be called in any order. Some build on
// others: a scope boundary also counts as special, a tag that closes a paragraph also keeps
// formatting closed, and the font tag is decided by its attributes. A tag on no list,
// GUMBO_TAG_UNKNOWN among them, gets false everywhere, so a newly listed tag must be weighed for
// each question separately.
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
    // The parser turns an image start tag into img, so it holds nothing either.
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
    // Tags inside these open nothing: a div written in a textarea is text and adds no level. The
    // answer goes by the tag alone and holds for HTML elements; within svg, the HTML standard
    // reads the content of title or style as ordinary markup, so a caller has to know which
    // content it is in.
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
        return true;
    default:
        return false;
    }
}

// Elements that an unknown end tag does not close past.
bool isSpecial(GumboTag tag)
{
    // For example, with div open inside an unknown element foo, the end tag of foo meets div first
    // and is ignored, so foo stays open. With span in place of div the search goes on, and both
    // are closed.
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
        // Scope boundaries are special too. A tag added to isScopeBoundary therefore changes this
        // answer as well.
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
    // A rule closes the paragraph although it holds nothing itself, so this list and isVoid
    // overlap.
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    // A paragraph closes the one before it: a thousand p start tags in a row give siblings, not a
    // thousand levels.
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
    // These can add levels that no tag in the source spells out. After a paragraph ends with b
    // still open, text in the next paragraph sits in a new b inside it, and several unclosed
    // elements come back together.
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

// Start tags before which the parser does not open closed formatting
// elements again: blocks, list items, tables and what belongs in the head.
bool keepsFormattingClosed(GumboTag tag)
{
    // Formatting stays closed only up to the tag itself. If b is left open in a paragraph and a
    // div follows, the div opens first, and b is opened again inside it once text or an inline tag
    // arrives.
    switch (tag) {
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TRACK:
        return true;
    default:
        // Every tag that closes a paragraph belongs here too, so the list above names only the
        // others.
        return closesParagraph(tag);
    }
}

// Headings are treated as one group because the parser lets a heading's start tag close another
// heading that is the current element, and lets the end tag of one level close another. The range
// test relies on gumbo's enum keeping H1 to H6 next to each other and in order.
bool isHeading(GumboTag tag)
{
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// These stand between a table and its rows. The parser supplies a tbody itself when a row comes
// straight inside a table, so that a single tr tag then adds two levels.
bool isTableSection(GumboTag tag)
{
    return tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT;
}

// Elements that put a marker into the list of active formatting elements.
bool isMarker(GumboTag tag)
{
    // Formatting opened before a marker is not opened again inside the marked element, so a b left
    // open outside a table cell does not return within it. Of the scope boundaries, html and table
    // are missing here: they bound a search but place no marker.
    switch (tag) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TH:
        return true;
    default:
        return false;
    }
}

// Whether the attributes (as written in a tag) name one of names.
bool namesAttribute(QByteArrayView attributes, std::initializer_list<QByteArrayView> names)
{
    // Only the attributes are lowered, so the names passed in must be lower case already; COLOR
    // then matches color.
    const QByteArray lower = attributes.toByteArray().toLower();
    for (const QByteArrayView name : names) {
        // A hit within a longer name must not end the search. In data-color="x" color=red the
        // first hit, at 5, follows a hyphen and is passed over; the next, at 15, follows a space
        // and is followed by an equals sign, so it counts.
        for (qsizetype at = lower.indexOf(name); at >= 0; at = lower.indexOf(name, at + 1)) {
            const qsizetype end = at + name.size();
            // The test for position 0 comes first, so no byte before the text is read. A quote may
            // precede a name because the parser accepts an attribute straight after a closing
            // quote, as in face="x"color=red.
            const bool starts = at == 0 || lower[at - 1] == ' ' || lower[at - 1] == '\t'
                || lower[at - 1] == '\n' || lower[at - 1] == '\r' || lower[at - 1] == '\f'
                || lower[at - 1] == '/' || lower[at - 1] == '"' || lower[at - 1] == '\'';
            // The size is tested before the byte at end is read. A name without a value may be the
            // last thing in the text.
            const bool ends = end == lower.size() || lower[end] == '=' || lower[end] == ' '
                || lower[end] == '>' || lower[end] == '/' || lower[end] == '\t' || lower[end] == '\n'
                || lower[end] == '\r' || lower[end] == '\f';
            if (starts && ends)
                return true;
        }
    }
    // Empty attributes end here, as no name is found in them.
    return false;
}

// HTML start tags that end <svg> and <math> content (up to an element whose
// content is HTML) rather than open an element of theirs.
bool leavesForeignContent(GumboTag tag, QByteArrayView attributes)
{
    // Missing one of these would leave later tags counted as svg or math elements, to which other
    // closing rules apply. Tags not listed, such as a or title, stay in the foreign content as
    // elements of its own.
    switch (tag) {
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_I:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_VAR:
        return true;
    case GUMBO_TAG_FONT:
        // The only tag here whose attributes matter: font with color=red leaves the foreign
        // content, while font with no attributes, or only a class, opens an element inside it.
        return namesAttribute(attributes, { "color", "face", "size" });
    default:
        return false;
    }
}

} // namespace HtmlTagRules
