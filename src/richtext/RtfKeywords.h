// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <string_view>

// The RTF control words the reader acts on, looked up by name, and what each
// one is about. A word not in the table is unknown to the reader.
class RtfKeywords
{
public:
    enum class Keyword : quint8 {
        // document
        CharacterSet,
        AnsiCodePage,
        DefaultFont,
        UnicodeSkip,
        Unicode,
        Binary,
        // destinations
        SkipDestination,
        FontTable,
        ColorTable,
        ListTable,
        ListOverrideTable,
        Numbering,
        FieldResult,
        // text
        Paragraph,
        Line,
        Tab,
        Character,
        // character format
        Plain,
        Font,
        FontSize,
        Color,
        Bold,
        Italic,
        Underline,
        UnderlineNone,
        StrikeOut,
        Hidden,
        // paragraph format
        ParagraphDefault,
        Align,
        ListOverrideIndex,
        ListLevel,
        NumberingBullet,
        NumberingNumbered,
        // tables
        FontCharset,
        FontCodePage,
        Red,
        Green,
        Blue,
        List,
        ListLevelDefinition,
        LevelFormat,
        ListId,
        ListOverrideEntry,
    };

    // The sections of the keyword list above; the reader dispatches on them.
    enum class Group : quint8 { Document, Destination, Text, CharacterFormat, ParagraphFormat, Table };

    struct Info
    {
        Keyword keyword;
        // Character: the character; CharacterSet: its code page; Align: the
        // RtfDocument::Alignment.
        int value = 0;
    };

    // nullptr for a word the reader does not know.
    static const Info *find(std::string_view word);
    static Group groupOf(Keyword keyword);
};
