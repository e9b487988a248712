// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfReader.h"

#include "CodePageDecoder.h"

#include <QHash>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Alignment = RtfDocument::Alignment;

enum class Destination : quint8 {
    Text, // document text
    Skip, // read past, nothing kept
    FontTable, // \fonttbl
    ColorTable, // \colortbl
    ListTable, // \listtable
    ListOverrideTable, // \listoverridetable
    Numbering, // \pn: old-style bullets and numbering of the paragraph
};

enum class Numbering : quint8 { None, Bullet, Numbered };

// The \levelnfc value of a bulleted list level.
constexpr int BulletLevelFormat = 23;
constexpr int DefaultHalfPoints = 24;
constexpr qsizetype MaxFontNameLength = 256;
constexpr qsizetype MaxTableEntries = 1 << 16;
constexpr int MaxListLevels = 16;

struct ParagraphState
{
    Alignment alignment = Alignment::Left;
    Numbering numbering = Numbering::None;
    int listOverride = 0; // \ls
    int listLevel = 0; // \ilvl
};

// What a group inherits from its parent and gives back when it ends.
struct GroupState
{
    Destination destination = Destination::Skip;
    bool starred = false; // \* seen: an unknown destination word is skipped
    bool hidden = false;
    quint8 styles = 0;
    int font = -1; // -1: the document's default font
    int halfPoints = DefaultHalfPoints;
    int colorIndex = 0;
    int unicodeSkip = 1; // \uc
    int numberingOwner = -1; // in a \pn group: the group whose paragraph it numbers
    ParagraphState paragraph;
};

struct FontEntry
{
    QString name;
    bool nameDone = false;
    int charset = -1;
    int codePage = 0;
};

struct ListDefinition
{
    int id = 0;
    QList<int> levelFormats;
};

struct ListOverride
{
    int listId = 0;
    int index = 0;
};

enum class Keyword : quint8 {
    // document
    Ansi,
    Mac,
    Pc,
    Pca,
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
    Ignore,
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
    AlignLeft,
    AlignRight,
    AlignCenter,
    AlignJustify,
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

struct KeywordInfo
{
    Keyword keyword;
    char16_t character = 0; // for Keyword::Character
};

const std::unordered_map<std::string_view, KeywordInfo> &keywords()
{
    static const std::unordered_map<std::string_view, KeywordInfo> table = [] {
        std::unordered_map<std::string_view, KeywordInfo> t;
        const auto add = [&t](std::string_view word, Keyword k, char16_t c = 0) {
            t.emplace(word, KeywordInfo { k, c });
        };
        add("ansi", Keyword::Ansi);
        add("mac", Keyword::Mac);
        add("pc", Keyword::Pc);
        add("pca", Keyword::Pca);
        add("ansicpg", Keyword::AnsiCodePage);
        add("deff", Keyword::DefaultFont);
        add("uc", Keyword::UnicodeSkip);
        add("u", Keyword::Unicode);
        add("bin", Keyword::Binary);

        for (std::string_view word :
            { "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer",
                "footerl", "footerr", "footerf", "footnote", "annotation", "pntext", "pntxta", "pntxtb",
                "listtext", "fldinst", "xe", "tc", "txe", "rxe", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
                "aftnsepc", "aftncn", "nonshppict", "shp", "shpinst", "shprslt", "sp", "sn", "sv", "do",
                "pgdsctbl", "revtbl", "rsidtbl", "filetbl", "datafield", "atnid", "atnauthor", "atnref",
                "atntime", "atndate", "atrfstart", "atrfend", "background", "userprops", "docvar", "template",
                "generator", "xmlnstbl", "pnseclvl", "objdata", "result", "themedata", "colorschememapping",
                "latentstyles", "datastore", "mmathPr", "fname", "falt", "panose", "leveltext",
                "levelnumbers", "listname", "bkmkstart", "bkmkend", "comment", "private", "fchars", "lchars",
                "protusertbl", "wgrffmtfilter", "listpicture", "mmath", "ud" })
            add(word, Keyword::SkipDestination);
        add("fonttbl", Keyword::FontTable);
        add("colortbl", Keyword::ColorTable);
        add("listtable", Keyword::ListTable);
        add("listoverridetable", Keyword::ListOverrideTable);
        add("pn", Keyword::Numbering);
        add("fldrslt", Keyword::FieldResult);
        add("field", Keyword::FieldResult);
        add("upr", Keyword::FieldResult);

        add("par", Keyword::Paragraph);
        add("sect", Keyword::Paragraph);
        add("row", Keyword::Paragraph);
        add("nestrow", Keyword::Paragraph);
        add("line", Keyword::Line);
        add("tab", Keyword::Tab);
        add("cell", Keyword::Tab);
        add("nestcell", Keyword::Tab);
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
        add("ql", Keyword::AlignLeft);
        add("qr", Keyword::AlignRight);
        add("qc", Keyword::AlignCenter);
        add("qj", Keyword::AlignJustify);
        add("qd", Keyword::AlignJustify);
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
    }();
    return table;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

class Parser
{
public:
    explicit Parser(QStringView rtf)
        : m_pos(rtf.data())
        , m_end(rtf.data() + rtf.size())
    {
        m_stack.reserve(64);
        m_stack.push_back(GroupState {}); // outside the document: nothing is kept
    }

    RtfDocument run();

private:
    GroupState &top() { return m_stack.back(); }
    const GroupState &top() const { return m_stack.back(); }
    bool ignoring() const { return m_overflow > 0 || m_stack.back().destination == Destination::Skip; }

    void openGroup();
    void closeGroup();
    void readControl();
    void handleKeyword(std::string_view word, bool hasParameter, int parameter);
    void handleDestination(Keyword keyword);
    void readText();

    void addByte(char byte);
    void flushBytes();
    void addChars(QStringView chars);
    void addCharacter(char16_t c) { addChars(QStringView(&c, 1)); }
    void addUnicode(int value);
    void ensureFormatRun();
    void appendText(QStringView chars);
    void endLine(bool endsParagraph);
    void finish();

    int codePageOfFont(int font) const;
    const FontEntry *fontEntry(int font) const;
    RtfDocument::CharFormat currentFormat() const;
    bool isBulleted(const ParagraphState &paragraph);

    const QChar *m_pos;
    const QChar *m_end;
    std::vector<GroupState> m_stack;
    int m_overflow = 0;
    bool m_finished = false;
    int m_unicodeSkipLeft = 0;

    int m_documentCodePage = 1252;
    bool m_codePageGiven = false;
    int m_defaultFont = 0;
    CodePageDecoder m_decoder;
    QByteArray m_pendingBytes;

    QHash<int, FontEntry> m_fonts;
    int m_fontEntry = 0;
    QList<qint32> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorGiven = false;
    QList<ListDefinition> m_lists;
    QList<ListOverride> m_overrides;
    QHash<int, int> m_listOfOverride; // \ls index -> position in m_lists
    bool m_listIndexDirty = true;

    QString m_text;
    QList<RtfDocument::Line> m_lines;
    QList<RtfDocument::FormatRun> m_runs;
    bool m_formatDirty = true;
    qsizetype m_lineStart = 0;
    qsizetype m_paragraphFirstLine = 0;
};

RtfDocument Parser::run()
{
    while (m_pos < m_end && !m_finished) {
        switch (m_pos->unicode()) {
        case u'{':
            ++m_pos;
            openGroup();
            break;
        case u'}':
            ++m_pos;
            closeGroup();
            break;
        case u'\\':
            ++m_pos;
            readControl();
            break;
        default:
            readText();
            break;
        }
    }
    flushBytes();
    if (!m_finished)
        finish();
    return RtfDocument(std::move(m_text), std::move(m_lines), std::move(m_runs));
}

void Parser::openGroup()
{
    flushBytes();
    m_unicodeSkipLeft = 0;
    if (m_overflow > 0 || static_cast<int>(m_stack.size()) > RtfReader::MaxGroupDepth) {
        ++m_overflow;
        return;
    }
    GroupState state = top();
    state.starred = false;
    if (m_stack.size() == 1)
        state.destination = Destination::Text; // the document's own group
    m_stack.push_back(state);
}

void Parser::closeGroup()
{
    flushBytes();
    m_unicodeSkipLeft = 0;
    if (m_overflow > 0) {
        --m_overflow;
        return;
    }
    if (m_stack.size() <= 1)
        return; // a stray closing brace before the document
    if (m_stack.size() == 2) {
        // The document ends here; anything after it is not part of it.
        finish();
        m_finished = true;
        return;
    }
    m_stack.pop_back();
    m_formatDirty = true;
}

void Parser::readControl()
{
    if (m_pos >= m_end)
        return;
    const char16_t first = m_pos->unicode();
    if (!isAsciiLetter(first)) {
        ++m_pos;
        if (first == u'\'') {
            // \'hh: one byte in the current code page.
            const int high = m_pos < m_end ? hexValue(m_pos->unicode()) : -1;
            const int low = m_pos + 1 < m_end ? hexValue(m_pos[1].unicode()) : -1;
            if (high < 0 || low < 0)
                return;
            m_pos += 2;
            addByte(static_cast<char>(high * 16 + low));
            return;
        }
        flushBytes();
        if (m_unicodeSkipLeft > 0) {
            --m_unicodeSkipLeft;
            return;
        }
        switch (first) {
        case u'*':
            top().starred = true;
            break;
        case u'\\':
        case u'{':
        case u'}':
            addCharacter(first);
            break;
        case u'~':
            addCharacter(0x00A0);
            break;
        case u'_':
            addCharacter(0x2011);
            break;
        case u'\r':
        case u'\n':
            if (!ignoring() && top().destination == Destination::Text)
                endLine(true);
            break;
        default: // \- optional hyphen, \| \: and unknown symbols show nothing
            break;
        }
        return;
    }

    // A control word: up to 32 letters count, an optional signed number and
    // one blank that belongs to it.
    char word[33];
    int length = 0;
    while (m_pos < m_end && isAsciiLetter(m_pos->unicode())) {
        if (length < 33)
            word[length] = static_cast<char>(m_pos->unicode());
        ++length;
        ++m_pos;
    }
    bool negative = false;
    if (m_pos + 1 < m_end && *m_pos == u'-' && isDigit(m_pos[1].unicode())) {
        negative = true;
        ++m_pos;
    }
    bool hasParameter = false;
    qint64 value = 0;
    while (m_pos < m_end && isDigit(m_pos->unicode())) {
        hasParameter = true;
        if (value < INT32_MAX)
            value = value * 10 + (m_pos->unicode() - u'0');
        ++m_pos;
    }
    if (m_pos < m_end && *m_pos == u' ')
        ++m_pos;
    value = std::min<qint64>(value, INT32_MAX);
    const int parameter = static_cast<int>(negative ? -value : value);

    flushBytes();
    const std::string_view name(word, std::min(length, 33));
    if (name == "bin") {
        // Binary data of the given length follows; never read it as RTF.
        const qsizetype count = std::max(parameter, 0);
        m_pos += std::min<qsizetype>(count, m_end - m_pos);
        if (m_unicodeSkipLeft > 0)
            --m_unicodeSkipLeft;
        return;
    }
    if (m_unicodeSkipLeft > 0) {
        --m_unicodeSkipLeft;
        return;
    }
    handleKeyword(length <= 32 ? name : std::string_view(), hasParameter, parameter);
}

void Parser::handleKeyword(std::string_view word, bool hasParameter, int parameter)
{
    if (m_overflow > 0)
        return;
    GroupState &state = top();
    const auto &table = keywords();
    const auto found = table.find(word);
    const bool starred = state.starred;
    state.starred = false;
    if (found == table.end()) {
        if (starred)
            state.destination = Destination::Skip;
        return;
    }
    const Keyword keyword = found->second.keyword;
    if (state.destination == Destination::Skip)
        return;

    switch (keyword) {
    case Keyword::SkipDestination:
    case Keyword::FontTable:
    case Keyword::ColorTable:
    case Keyword::ListTable:
    case Keyword::ListOverrideTable:
    case Keyword::Numbering:
    case Keyword::FieldResult:
        handleDestination(keyword);
        return;
    default:
        break;
    }
    if (starred) {
        // \* before a word that is no destination: an optional extension
        // this reader does not know.
        state.destination = Destination::Skip;
        return;
    }

    const int flag = hasParameter ? parameter : 1;
    switch (state.destination) {
    case Destination::FontTable:
        switch (keyword) {
        case Keyword::Font:
            m_fontEntry = flag;
            if (m_fonts.size() < MaxTableEntries || m_fonts.contains(flag))
                m_fonts[flag]; // present, even before its name arrives
            break;
        case Keyword::FontCharset:
            if (m_fonts.contains(m_fontEntry))
                m_fonts[m_fontEntry].charset = parameter;
            break;
        case Keyword::FontCodePage:
            if (m_fonts.contains(m_fontEntry))
                m_fonts[m_fontEntry].codePage = parameter;
            break;
        case Keyword::Unicode:
            addUnicode(parameter);
            break;
        case Keyword::UnicodeSkip:
            state.unicodeSkip = std::clamp(parameter, 0, 64);
            break;
        default:
            break;
        }
        m_formatDirty = true;
        return;
    case Destination::ColorTable:
        switch (keyword) {
        case Keyword::Red:
            m_red = std::clamp(parameter, 0, 255);
            m_colorGiven = true;
            break;
        case Keyword::Green:
            m_green = std::clamp(parameter, 0, 255);
            m_colorGiven = true;
            break;
        case Keyword::Blue:
            m_blue = std::clamp(parameter, 0, 255);
            m_colorGiven = true;
            break;
        default:
            break;
        }
        return;
    case Destination::ListTable:
        switch (keyword) {
        case Keyword::List:
            if (m_lists.size() < MaxTableEntries)
                m_lists.append(ListDefinition {});
            m_listIndexDirty = true;
            break;
        case Keyword::ListLevelDefinition:
            if (!m_lists.isEmpty() && m_lists.last().levelFormats.size() < MaxListLevels)
                m_lists.last().levelFormats.append(0);
            break;
        case Keyword::LevelFormat:
            if (!m_lists.isEmpty() && !m_lists.last().levelFormats.isEmpty())
                m_lists.last().levelFormats.last() = parameter;
            break;
        case Keyword::ListId:
            if (!m_lists.isEmpty())
                m_lists.last().id = parameter;
            m_listIndexDirty = true;
            break;
        default:
            break;
        }
        return;
    case Destination::ListOverrideTable:
        switch (keyword) {
        case Keyword::ListOverrideEntry:
            if (m_overrides.size() < MaxTableEntries)
                m_overrides.append(ListOverride {});
            break;
        case Keyword::ListId:
            if (!m_overrides.isEmpty())
                m_overrides.last().listId = parameter;
            break;
        case Keyword::ListOverrideIndex:
            if (!m_overrides.isEmpty())
                m_overrides.last().index = parameter;
            break;
        default:
            break;
        }
        m_listIndexDirty = true;
        return;
    case Destination::Numbering: {
        ParagraphState &owner = m_stack[static_cast<size_t>(state.numberingOwner)].paragraph;
        if (keyword == Keyword::NumberingBullet)
            owner.numbering = Numbering::Bullet;
        else if (keyword == Keyword::NumberingNumbered)
            owner.numbering = Numbering::Numbered;
        return;
    }
    case Destination::Skip:
        return;
    case Destination::Text:
        break;
    }

    switch (keyword) {
    case Keyword::Ansi:
        if (!m_codePageGiven)
            m_documentCodePage = 1252;
        break;
    case Keyword::Mac:
        if (!m_codePageGiven)
            m_documentCodePage = 10000;
        break;
    case Keyword::Pc:
        if (!m_codePageGiven)
            m_documentCodePage = 437;
        break;
    case Keyword::Pca:
        if (!m_codePageGiven)
            m_documentCodePage = 850;
        break;
    case Keyword::AnsiCodePage:
        if (parameter > 0) {
            m_documentCodePage = parameter;
            m_codePageGiven = true;
        }
        break;
    case Keyword::DefaultFont:
        m_defaultFont = parameter;
        m_formatDirty = true;
        break;
    case Keyword::UnicodeSkip:
        state.unicodeSkip = std::clamp(parameter, 0, 64);
        break;
    case Keyword::Unicode:
        addUnicode(parameter);
        break;
    case Keyword::Paragraph:
        endLine(true);
        break;
    case Keyword::Line:
        endLine(false);
        break;
    case Keyword::Tab:
        addCharacter(u'\t');
        break;
    case Keyword::Character:
        addCharacter(found->second.character);
        break;
    case Keyword::Plain:
        state.font = -1;
        state.halfPoints = DefaultHalfPoints;
        state.colorIndex = 0;
        state.styles = 0;
        state.hidden = false;
        m_formatDirty = true;
        break;
    case Keyword::Font:
        state.font = parameter;
        m_formatDirty = true;
        break;
    case Keyword::FontSize:
        // Half points; nonsense sizes keep the size in force.
        if (!hasParameter)
            state.halfPoints = DefaultHalfPoints;
        else if (parameter > 0)
            state.halfPoints = std::min(parameter, 3276);
        m_formatDirty = true;
        break;
    case Keyword::Color:
        state.colorIndex = std::max(parameter, 0);
        m_formatDirty = true;
        break;
    case Keyword::Bold:
    case Keyword::Italic:
    case Keyword::Underline:
    case Keyword::StrikeOut: {
        const quint8 bit = keyword == Keyword::Bold ? RtfDocument::Bold
            : keyword == Keyword::Italic            ? RtfDocument::Italic
            : keyword == Keyword::Underline         ? RtfDocument::Underline
                                                    : RtfDocument::StrikeOut;
        if (flag != 0)
            state.styles |= bit;
        else
            state.styles &= ~bit;
        m_formatDirty = true;
        break;
    }
    case Keyword::UnderlineNone:
        state.styles &= ~RtfDocument::Underline;
        m_formatDirty = true;
        break;
    case Keyword::Hidden:
        state.hidden = flag != 0;
        break;
    case Keyword::ParagraphDefault:
        state.paragraph = ParagraphState {};
        break;
    case Keyword::AlignLeft:
        state.paragraph.alignment = Alignment::Left;
        break;
    case Keyword::AlignRight:
        state.paragraph.alignment = Alignment::Right;
        break;
    case Keyword::AlignCenter:
        state.paragraph.alignment = Alignment::Center;
        break;
    case Keyword::AlignJustify:
        state.paragraph.alignment = Alignment::Justified;
        break;
    case Keyword::ListOverrideIndex:
        state.paragraph.listOverride = parameter;
        break;
    case Keyword::ListLevel:
        state.paragraph.listLevel = parameter;
        break;
    case Keyword::NumberingBullet:
        state.paragraph.numbering = Numbering::Bullet;
        break;
    case Keyword::NumberingNumbered:
        state.paragraph.numbering = Numbering::Numbered;
        break;
    default:
        break;
    }
}

void Parser::handleDestination(Keyword keyword)
{
    GroupState &state = top();
    switch (keyword) {
    case Keyword::FontTable:
        state.destination = Destination::FontTable;
        break;
    case Keyword::ColorTable:
        state.destination = Destination::ColorTable;
        m_colorGiven = false;
        m_red = m_green = m_blue = 0;
        break;
    case Keyword::ListTable:
        state.destination = Destination::ListTable;
        break;
    case Keyword::ListOverrideTable:
        state.destination = Destination::ListOverrideTable;
        break;
    case Keyword::Numbering:
        if (state.destination == Destination::Text && m_stack.size() >= 2) {
            state.destination = Destination::Numbering;
            // The \pn group describes the paragraph of the group around it.
            state.numberingOwner = static_cast<int>(m_stack.size()) - 2;
            m_stack[m_stack.size() - 2].paragraph.numbering = Numbering::Numbered;
        } else {
            state.destination = Destination::Skip;
        }
        break;
    case Keyword::FieldResult:
        // A field shows its result; \fldinst beside it is skipped.
        break;
    default:
        state.destination = Destination::Skip;
        break;
    }
}

void Parser::readText()
{
    const QChar *start = m_pos;
    while (m_pos < m_end) {
        const char16_t c = m_pos->unicode();
        if (c == u'\\' || c == u'{' || c == u'}' || c < 0x20)
            break;
        ++m_pos;
    }
    if (m_pos == start) {
        // A control character: a literal tab is a tab, line ends in the RTF
        // source and the rest mean nothing.
        const char16_t c = m_pos->unicode();
        ++m_pos;
        if (c == u'\t') {
            flushBytes();
            if (m_unicodeSkipLeft > 0)
                --m_unicodeSkipLeft;
            else
                addCharacter(c);
        }
        return;
    }
    flushBytes();
    QStringView chars(start, m_pos - start);
    if (m_unicodeSkipLeft > 0) {
        const qsizetype skipped = std::min<qsizetype>(m_unicodeSkipLeft, chars.size());
        m_unicodeSkipLeft -= static_cast<int>(skipped);
        chars = chars.sliced(skipped);
    }
    if (!chars.isEmpty())
        addChars(chars);
}

void Parser::addUnicode(int value)
{
    // \u takes a signed 16-bit value; values beyond that are no character.
    if (value >= -32768 && value <= 65535)
        addCharacter(static_cast<char16_t>(value < 0 ? value + 65536 : value));
    m_unicodeSkipLeft = top().unicodeSkip;
}

void Parser::addByte(char byte)
{
    if (m_unicodeSkipLeft > 0) {
        --m_unicodeSkipLeft;
        return;
    }
    if (ignoring())
        return;
    // Bytes are gathered so that double-byte code pages see whole characters.
    m_pendingBytes.append(byte);
}

void Parser::flushBytes()
{
    if (m_pendingBytes.isEmpty())
        return;
    const GroupState &state = top();
    int codePage;
    if (state.destination == Destination::FontTable) {
        const auto it = m_fonts.constFind(m_fontEntry);
        codePage = it == m_fonts.constEnd() ? m_documentCodePage : codePageOfFont(m_fontEntry);
    } else {
        codePage = codePageOfFont(state.font < 0 ? m_defaultFont : state.font);
    }
    QString decoded;
    m_decoder.decode(codePage, m_pendingBytes, decoded);
    m_pendingBytes.clear();
    addChars(decoded);
}

void Parser::addChars(QStringView chars)
{
    if (ignoring())
        return;
    GroupState &state = top();
    switch (state.destination) {
    case Destination::Text:
        if (!state.hidden)
            appendText(chars);
        return;
    case Destination::FontTable: {
        const auto it = m_fonts.find(m_fontEntry);
        if (it == m_fonts.end() || it->nameDone)
            return;
        for (QChar c : chars) {
            if (c == u';') {
                it->name = it->name.trimmed();
                it->nameDone = true;
                m_formatDirty = true;
                return;
            }
            if (c.unicode() >= 0x20 && it->name.size() < MaxFontNameLength)
                it->name.append(c);
        }
        return;
    }
    case Destination::ColorTable:
        for (QChar c : chars) {
            if (c != u';' || m_colors.size() >= MaxTableEntries)
                continue;
            m_colors.append(
                m_colorGiven ? qint32(m_red | (m_green << 8) | (m_blue << 16)) : RtfDocument::AutomaticColor);
            m_red = m_green = m_blue = 0;
            m_colorGiven = false;
        }
        m_formatDirty = true;
        return;
    default:
        return;
    }
}

void Parser::ensureFormatRun()
{
    if (!m_formatDirty)
        return;
    RtfDocument::CharFormat format = currentFormat();
    if (!m_runs.isEmpty() && m_runs.last().start == m_text.size())
        m_runs.removeLast(); // no character took the previous format
    if (m_runs.isEmpty() || m_runs.last().format != format)
        m_runs.append({ m_text.size(), std::move(format) });
    m_formatDirty = false;
}

void Parser::appendText(QStringView chars)
{
    ensureFormatRun();
    // Control characters other than tab carry no text; CR LF come only from
    // line ends, so that the lines of the text are the document's lines.
    qsizetype from = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char16_t c = chars[i].unicode();
        if (c < 0x20 && c != u'\t') {
            m_text.append(chars.sliced(from, i - from));
            from = i + 1;
        }
    }
    m_text.append(chars.sliced(from));
}

void Parser::endLine(bool endsParagraph)
{
    if (ignoring() || top().destination != Destination::Text)
        return;
    ensureFormatRun();
    m_text.append(u"\r\n");
    m_lines.append({ m_lineStart, Alignment::Left, false });
    m_lineStart = m_text.size();
    if (!endsParagraph)
        return;
    const ParagraphState &paragraph = top().paragraph;
    const bool bulleted = isBulleted(paragraph);
    for (qsizetype i = m_paragraphFirstLine; i < m_lines.size(); ++i) {
        m_lines[i].alignment = paragraph.alignment;
        m_lines[i].bulleted = bulleted;
    }
    m_paragraphFirstLine = m_lines.size();
}

void Parser::finish()
{
    flushBytes();
    m_overflow = 0;
    GroupState &state = top();
    // The last paragraph needs no \par; an empty one after the last \par is
    // no paragraph at all.
    if (m_text.size() > m_lineStart) {
        state.destination = Destination::Text;
        endLine(true);
        return;
    }
    const bool bulleted = isBulleted(state.paragraph);
    for (qsizetype i = m_paragraphFirstLine; i < m_lines.size(); ++i) {
        m_lines[i].alignment = state.paragraph.alignment;
        m_lines[i].bulleted = bulleted;
    }
}

bool Parser::isBulleted(const ParagraphState &paragraph)
{
    if (paragraph.numbering == Numbering::Bullet)
        return true;
    if (paragraph.numbering == Numbering::Numbered || paragraph.listOverride <= 0)
        return false;
    if (m_listIndexDirty) {
        QHash<int, int> listById;
        for (qsizetype i = 0; i < m_lists.size(); ++i)
            listById.insert(m_lists[i].id, static_cast<int>(i));
        m_listOfOverride.clear();
        for (const ListOverride &o : std::as_const(m_overrides)) {
            const auto it = listById.constFind(o.listId);
            if (it != listById.constEnd())
                m_listOfOverride.insert(o.index, *it);
        }
        m_listIndexDirty = false;
    }
    const auto it = m_listOfOverride.constFind(paragraph.listOverride);
    if (it == m_listOfOverride.constEnd())
        return false;
    const QList<int> &formats = m_lists[*it].levelFormats;
    const int level = std::clamp(paragraph.listLevel, 0, 8);
    return level < formats.size() && formats[level] == BulletLevelFormat;
}

const FontEntry *Parser::fontEntry(int font) const
{
    auto it = m_fonts.constFind(font);
    if (it == m_fonts.constEnd())
        it = m_fonts.constFind(m_defaultFont);
    return it == m_fonts.constEnd() ? nullptr : &*it;
}

int Parser::codePageOfFont(int font) const
{
    const FontEntry *entry = fontEntry(font);
    if (!entry)
        return m_documentCodePage;
    if (entry->codePage > 0)
        return entry->codePage;
    return CodePageDecoder::codePageForCharset(entry->charset, m_documentCodePage);
}

RtfDocument::CharFormat Parser::currentFormat() const
{
    const GroupState &state = top();
    RtfDocument::CharFormat format;
    const FontEntry *entry = fontEntry(state.font < 0 ? m_defaultFont : state.font);
    if (entry)
        format.fontName = entry->name;
    format.points = state.halfPoints / 2;
    format.color = state.colorIndex > 0 && state.colorIndex < m_colors.size() ? m_colors[state.colorIndex]
                                                                              : RtfDocument::AutomaticColor;
    format.styles = state.styles;
    return format;
}

} // namespace

RtfDocument RtfReader::read(QStringView rtf)
{
    return Parser(rtf).run();
}
