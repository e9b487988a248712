// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RtfDocument.h"
#include "RtfKeywords.h"

// Where the characters of a group go.
enum class RtfDestination : quint8 {
    Text, // document text
    Skip, // read past, nothing kept
    FontTable, // \fonttbl
    ColorTable, // \colortbl
    ListTable, // \listtable
    ListOverrideTable, // \listoverridetable
    Numbering, // \pn: old-style bullets and numbering of the paragraph
};

// The paragraph properties in force in a group.
struct RtfParagraphState
{
    enum class Numbering : quint8 { None, Bullet, Numbered };

    RtfDocument::Alignment alignment = RtfDocument::Alignment::Left;
    Numbering numbering = Numbering::None;
    int listOverride = 0; // \ls
    int listLevel = 0; // \ilvl
};

// What an RTF group inherits from its parent and gives back when it ends,
// and how the formatting keywords change it.
struct RtfGroupState
{
    static constexpr int DefaultHalfPoints = 24;

    // Returns whether the format of the characters that follow changed.
    bool applyCharacterFormat(RtfKeywords::Keyword keyword, bool hasParameter, int parameter);
    void applyParagraphFormat(const RtfKeywords::Info &info, int parameter);

    RtfDestination destination = RtfDestination::Skip;
    bool starred = false; // \* seen: an unknown destination word is skipped
    bool hidden = false;
    quint8 styles = 0;
    int font = -1; // -1: the document's default font
    int halfPoints = DefaultHalfPoints;
    int colorIndex = 0;
    int unicodeSkip = 1; // \uc
    int numberingOwner = -1; // in a \pn group: the group whose paragraph it numbers
    RtfParagraphState paragraph;
};
