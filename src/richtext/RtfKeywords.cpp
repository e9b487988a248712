// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfKeywords.h"

#include "RtfDocument.h"

#include <array>
#include <cstdint>

namespace {

using Keyword = RtfKeywords::Keyword;

// An open-addressing hash table over the fixed keyword list: every control
// word of a document is looked up, so a lookup is one short hash and
// usually one comparison.
class Table
{
public:
    // Walks on from the word's home slot to the first free one, wrapping from slot 511 to 0. A new
    // word ends the loop only at a free slot, so Size has to stay above the number of words.
    void emplace(std::string_view word, RtfKeywords::Info info)
    {
        for (size_t slot = hash(word);; slot = (slot + 1) % Size) {
            if (m_slots[slot].word.empty()) {
                m_slots[slot] = { word, info };
                return;
            }
            if (m_slots[slot].word == word)
                return; // the first entry of a word counts
        }
    }

    // Follows the same path as emplace. A free slot proves the word absent, because emplace would
    // have used it and entries are not removed. The comparison is exact, so case counts.
    const RtfKeywords::Info *find(std::string_view word) const
    {
        if (word.empty())
            return nullptr;
        for (size_t slot = hash(word);; slot = (slot + 1) % Size) {
            const Slot &entry = m_slots[slot];
            if (entry.word.empty())
                return nullptr;
            if (entry.word == word)
                return &entry.info;
        }
    }

private:
    // Well above twice the keywords, so that probes stay short and an empty
    // slot always ends a search.
    static constexpr size_t Size = 512;

    // An empty word marks a free slot. The word is a view and owns no text, so it must point at
    // characters that outlive the table, as string literals do.
    struct Slot
    {
        std::string_view word;
        RtfKeywords::Info info { Keyword::CharacterSet, 0 };
    };

    // The cast keeps a char above 0x7F from being sign-extended, and the 32-bit product is meant
    // to wrap. The word "b" hashes to 0xE70C2DE5, whose remainder by 512 makes 485 its home slot.
    static size_t hash(std::string_view word)
    {
        uint32_t h = 2166136261u; // FNV-1a
        for (char c : word)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h % Size;
    }

    std::array<Slot, Size> m_slots {};
};

Table makeTable()
{
    Table t;
    const auto add = [&t](std::string_view word, Keyword k, int value = 0) {
        t.emplace(word, RtfKeywords::Info { k, value });
    };
    // The value is the code page the parser takes for the document's bytes as long as \ansicpg has
    // not given one.
    add("ansi", Keyword::CharacterSet, 1252);
    add("mac", Keyword::CharacterSet, 10000);
    add("pc", Keyword::CharacterSet, 437);
    add("pca", Keyword::CharacterSet, 850);
    add("ansicpg", Keyword::AnsiCodePage);
    add("deff", Keyword::DefaultFont);
    add("uc", Keyword::UnicodeSkip);
    add("u", Keyword::Unicode);
    add("bin", Keyword::Binary);

    // Groups whose characters are no body text, such as headers, pictures and metadata. \pntext
    // and \listtext hold a ready-made bullet or number, which would otherwise show up as text of
    // the paragraph.
    for (std::string_view word : { "stylesheet", "info", "pict", "object", "header", "headerl", "headerr",
             "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "pntext",
             "pntxta", "pntxtb", "listtext", "fldinst", "xe", "tc", "txe", "rxe", "ftnsep", "ftnsepc",
             "ftncn", "aftnsep", "aftnsepc", "aftncn", "nonshppict", "shp", "shpinst", "shprslt", "sp", "sn",
             "sv", "do", "pgdsctbl", "revtbl", "rsidtbl", "filetbl", "datafield", "atnid", "atnauthor",
             "atnref", "atntime", "atndate", "atrfstart", "atrfend", "background", "userprops", "docvar",
             "template", "generator", "xmlnstbl", "pnseclvl", "objdata", "result", "themedata",
             "colorschememapping", "latentstyles", "datastore", "mmathPr", "fname", "falt", "panose",
             "leveltext", "levelnumbers", "listname", "bkmkstart", "bkmkend", "comment", "private", "fchars",
             "lchars", "protusertbl", "wgrffmtfilter", "listpicture", "mmath", "ud" })
        add(word, Keyword::SkipDestination);
    add("fonttbl", Keyword::FontTable);
    add("colortbl", Keyword::ColorTable);
    add("listtable", Keyword::ListTable);
    add("listoverridetable", Keyword::ListOverrideTable);
    add("pn", Keyword::Numbering);
    add("fldrslt", Keyword::FieldResult);
    add("field", Keyword::FieldResult);
    add("upr", Keyword::FieldResult);

    // A table is flattened: each cell ends in a tab and each row in a paragraph end, so "a\cell
    // b\cell\row" gives a, tab, b, tab and a line end.
    add("par", Keyword::Paragraph);
    add("sect", Keyword::Paragraph);
    add("row", Keyword::Paragraph);
    add("nestrow", Keyword::Paragraph);
    add("line", Keyword::Line);
    add("tab", Keyword::Tab);
    add("cell", Keyword::Tab);
    add("nestcell", Keyword::Tab);
    // textKeyword casts the value to one char16_t, so a character has to fit in a single UTF-16
    // unit.
    add("emdash", Keyword::Character, 0x2014);
    add("endash", Keyword::Character, 0x2013);
    add("bullet", Keyword::Character, 0x2022);
    add("lquote", Keyword::Character, 0x2018);
    add("rquote", Keyword::Character, 0x2019);
    add("ldblquote", Keyword::Character, 0x201C);
    add("rdblquote", Keyword::Character, 0x201D);
    add("emspace", Keyword::Character, 0x2003);
    add("enspace", Keyword::Character, 0x2002);
    add("qmspace", Keyword::Character, 0x2005);
    add("zwj", Keyword::Character, 0x200D);
    add("zwnj", Keyword::Character, 0x200C);

    add("plain", Keyword::Plain);
    add("f", Keyword::Font);
    add("fs", Keyword::FontSize);
    add("cf", Keyword::Color);
    add("b", Keyword::Bold);
    add("i", Keyword::Italic);
    for (std::string_view word :
        { "ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd",
            "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave" })
        add(word, Keyword::Underline);
    add("ulnone", Keyword::UnderlineNone);
    add("strike", Keyword::StrikeOut);
    add("striked", Keyword::StrikeOut);
    add("v", Keyword::Hidden);

    add("pard", Keyword::ParagraphDefault);
    using Alignment = RtfDocument::Alignment;
    add("ql", Keyword::Align, int(Alignment::Left));
    add("qr", Keyword::Align, int(Alignment::Right));
    add("qc", Keyword::Align, int(Alignment::Center));
    add("qj", Keyword::Align, int(Alignment::Justified));
    add("qd", Keyword::Align, int(Alignment::Justified));
    add("ls", Keyword::ListOverrideIndex);
    add("ilvl", Keyword::ListLevel);
    add("pnlvlblt", Keyword::NumberingBullet);
    add("pnlvlbody", Keyword::NumberingNumbered);
    add("pnlvlcont", Keyword::NumberingNumbered);
    add("pnlvl", Keyword::NumberingNumbered);

    add("fcharset", Keyword::FontCharset);
    add("cpg", Keyword::FontCodePage);
    add("red", Keyword::Red);
    add("green", Keyword::Green);
    add("blue", Keyword::Blue);
    add("list", Keyword::List);
    add("listlevel", Keyword::ListLevelDefinition);
    add("levelnfc", Keyword::LevelFormat);
    add("levelnfcn", Keyword::LevelFormat);
    add("listid", Keyword::ListId);
    add("listoverride", Keyword::ListOverrideEntry);
    return t;
}

} // namespace

const RtfKeywords::Info *RtfKeywords::find(std::string_view word)
{
    // Built once, on the first lookup, and kept until the program ends, so the pointers find
    // returns stay valid.
    static const Table table = makeTable();
    return table.find(word);
}

RtfKeywords::Group RtfKeywords::groupOf(Keyword keyword)
{
    // No default: a new keyword must be placed in a group here.
    switch (keyword) {
    case Keyword::CharacterSet:
    case Keyword::AnsiCodePage:
    case Keyword::DefaultFont:
    case Keyword::UnicodeSkip:
    case Keyword::Unicode:
    case Keyword::Binary:
        return Group::Document;
    case Keyword::SkipDestination:
    case Keyword::FontTable:
    case Keyword::ColorTable:
    case Keyword::ListTable:
    case Keyword::ListOverrideTable:
    case Keyword::Numbering:
    case Keyword::FieldResult:
        return Group::Destination;
    case Keyword::Paragraph:
    case Keyword::Line:
    case Keyword::Tab:
    case Keyword::Character:
        return Group::Text;
    case Keyword::Plain:
    case Keyword::Font:
    case Keyword::FontSize:
    case Keyword::Color:
    case Keyword::Bold:
    case Keyword::Italic:
    case Keyword::Underline:
    case Keyword::UnderlineNone:
    case Keyword::StrikeOut:
    case Keyword::Hidden:
        return Group::CharacterFormat;
    case Keyword::ParagraphDefault:
    case Keyword::Align:
    case Keyword::ListOverrideIndex:
    case Keyword::ListLevel:
    case Keyword::NumberingBullet:
    case Keyword::NumberingNumbered:
        return Group::ParagraphFormat;
    case Keyword::FontCharset:
    case Keyword::FontCodePage:
    case Keyword::Red:
    case Keyword::Green:
    case Keyword::Blue:
    case Keyword::List:
    case Keyword::ListLevelDefinition:
    case Keyword::LevelFormat:
    case Keyword::ListId:
    case Keyword::ListOverrideEntry:
        return Group::Table;
    }
    Q_UNREACHABLE();
}
