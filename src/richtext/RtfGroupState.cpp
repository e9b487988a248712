// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfGroupState.h"

#include <algorithm>

using Keyword = RtfKeywords::Keyword;

// Turns formatting keywords into changes of one group's state, with characters and paragraphs
// handled apart. The character method reports whether the text that follows needs a new format,
// while the paragraph method reports nothing, since its properties are read when a paragraph ends.
// Keywords that belong to neither method change nothing.
bool RtfGroupState::applyCharacterFormat(Keyword keyword, bool hasParameter, int parameter)
{
    // A toggle without a number turns on, \b0 turns off.
    const int flag = hasParameter ? parameter : 1;
    switch (keyword) {
    case Keyword::Plain:
        font = -1;
        halfPoints = DefaultHalfPoints;
        colorIndex = 0;
        styles = 0;
        hidden = false;
        return true;
    case Keyword::Font:
        font = parameter;
        return true;
    // With no number the default of 24 half points returns; \fs0 or a negative size changes
    // nothing, and \fs9000 becomes 3276, which is 1638 points.
    case Keyword::FontSize:
        // Half points; nonsense sizes keep the size in force.
        if (!hasParameter)
            halfPoints = DefaultHalfPoints;
        else if (parameter > 0)
            halfPoints = std::min(parameter, 3276);
        return true;
    case Keyword::Color:
        // A negative index becomes 0, so the parser can pack the index into its format cache key.
        colorIndex = std::max(parameter, 0);
        return true;
    case Keyword::Bold:
    case Keyword::Italic:
    case Keyword::Underline:
    case Keyword::StrikeOut: {
        const quint8 bit = keyword == Keyword::Bold ? RtfDocument::Bold
            : keyword == Keyword::Italic            ? RtfDocument::Italic
            : keyword == Keyword::Underline         ? RtfDocument::Underline
                                                    : RtfDocument::StrikeOut;
        // Each style is one bit, so \b0 clears bold and leaves italic or underline set.
        if (flag != 0)
            styles |= bit;
        else
            styles &= ~bit;
        return true;
    }
    case Keyword::UnderlineNone:
        styles &= ~RtfDocument::Underline;
        return true;
    case Keyword::Hidden:
        // Hidden text is dropped, not formatted: the format stays.
        hidden = flag != 0;
        return false;
    default:
        return false;
    }
}

void RtfGroupState::applyParagraphFormat(const RtfKeywords::Info &info, int parameter)
{
    using Numbering = RtfParagraphState::Numbering;
    switch (info.keyword) {
    case Keyword::ParagraphDefault:
        // Numbering and list membership go too, not just the alignment; otherwise a bullet would
        // carry on into later paragraphs.
        paragraph = RtfParagraphState {};
        break;
    case Keyword::Align:
        paragraph.alignment = static_cast<RtfDocument::Alignment>(info.value);
        break;
    case Keyword::ListOverrideIndex:
        paragraph.listOverride = parameter;
        break;
    case Keyword::ListLevel:
        paragraph.listLevel = parameter;
        break;
    case Keyword::NumberingBullet:
        paragraph.numbering = Numbering::Bullet;
        break;
    case Keyword::NumberingNumbered:
        paragraph.numbering = Numbering::Numbered;
        break;
    default:
        break;
    }
}
