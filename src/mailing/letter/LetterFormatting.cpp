// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterFormatting.h"

#include "HtmlDocument.h"

#include <QList>

#include <gumbo.h>

namespace {

bool hasAttribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute && attribute->value && *attribute->value;
}

bool isFormatting(const GumboElement &element)
{
    switch (element.tag) {
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_B:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_STYLE:
        return true;
    case GUMBO_TAG_A:
        return hasAttribute(element, "href");
    default:
        break;
    }
    // Fonts, colours and alignment set on any element.
    for (const char *name : { "style", "color", "bgcolor", "background", "align", "face" }) {
        if (hasAttribute(element, name))
            return true;
    }
    return false;
}

// Walked with a stack of its own: a letter may nest deeper than a thread's stack.
bool containsFormatting(const GumboNode *root)
{
    QList<const GumboNode *> stack { root };
    while (!stack.isEmpty()) {
        const GumboNode *node = stack.takeLast();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
            continue;
        if (node->type == GUMBO_NODE_ELEMENT && isFormatting(node->v.element))
            return true;
        const GumboVector &children
            = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.append(static_cast<const GumboNode *>(children.data[i]));
    }
    return false;
}

} // namespace

bool LetterFormatting::isFormatted(const QString &html)
{
    const HtmlDocument document(html.toUtf8());
    // A letter too deep to read is kept as HTML; the check before a run refuses it.
    return !document.output() || containsFormatting(document.output()->document);
}
