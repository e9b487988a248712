// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

#include <gumbo.h>

// How gumbo's HTML parser treats each tag: which elements hold nothing,
// which hold raw text, which bound a scope, close a paragraph, count as
// formatting and so on, as far as the nesting of a letter depends on it.
// For HtmlNestingScan, which follows the parser's rules without building
// its tree.
namespace HtmlTagRules {

bool isVoid(GumboTag tag);
bool isRawText(GumboTag tag);
bool isScopeBoundary(GumboTag tag);
bool isSpecial(GumboTag tag);
bool closesParagraph(GumboTag tag);
bool isFormatting(GumboTag tag);
bool keepsFormattingClosed(GumboTag tag);
bool isHeading(GumboTag tag);
bool isTableSection(GumboTag tag);
bool isMarker(GumboTag tag);
// Whether the attributes (as written in a tag) name one of names.
bool namesAttribute(QByteArrayView attributes, std::initializer_list<QByteArrayView> names);
// HTML start tags that end <svg> and <math> content (up to an element whose
// content is HTML) rather than open an element of theirs.
bool leavesForeignContent(GumboTag tag, QByteArrayView attributes);

} // namespace HtmlTagRules
