// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfParser.h"

#include "RtfReader.h"

#include <algorithm>

// Turns RTF source into an RtfDocument in one pass over its tokens. A stack holds one state per
// open group: words change the top state or fill the font, colour and list tables, and characters
// go where the top state's destination sends them. Code page bytes wait in m_pendingBytes until
// another kind of token comes, and a format change is only marked until a character or line end
// needs it. The end of the document's own group or of the input closes the last paragraph.
RtfParser::RtfParser(QByteArrayView rtf, RtfTokenizer::Encoding encoding)
    : m_tokens(rtf, encoding)
    , m_encoding(encoding)
{
    m_stack.reserve(64);
    // The text is never longer than the source (every character takes at
    // least one byte of it, a line end at least two), so it never moves.
    m_document.reserveText(rtf.size() + 2);
    m_stack.push_back(RtfGroupState {}); // outside the document: nothing is kept
}

RtfDocument RtfParser::run()
{
    using Type = RtfTokenizer::Type;
    while (!m_finished) {
        const RtfTokenizer::Token &token = m_tokens.next();
        if (token.type == Type::End)
            break;
        // Bytes gather until anything else comes, so that double-byte code
        // pages see whole characters.
        if (token.type != Type::Byte)
            flushBytes();
        switch (token.type) {
        case Type::OpenGroup:
            openGroup();
            break;
        case Type::CloseGroup:
            closeGroup();
            break;
        case Type::Word:
            handleKeyword(token.word, token.hasParameter, token.parameter);
            break;
        case Type::Symbol:
            handleSymbol(token.symbol);
            break;
        case Type::Byte:
            addByte(token.byte);
            break;
        case Type::Text:
            addText(token.text);
            break;
        case Type::Binary:
        case Type::End:
            break;
        }
    }
    flushBytes();
    if (!m_finished)
        finish();
    return m_document.take();
}

// A group starts as a copy of its parent, so its changes are undone by dropping the copy. Past the
// depth limit groups are only counted, which lets closeGroup pair their braces without touching
// the kept groups.
void RtfParser::openGroup()
{
    if (m_overflow > 0 || static_cast<int>(m_stack.size()) > RtfReader::MaxGroupDepth) {
        ++m_overflow;
        return;
    }
    RtfGroupState state = top();
    state.starred = false;
    if (m_stack.size() == 1)
        state.destination = RtfDestination::Text; // the document's own group
    m_stack.push_back(state);
}

void RtfParser::closeGroup()
{
    if (m_overflow > 0) {
        --m_overflow;
        return;
    }
    if (m_stack.size() <= 1)
        return; // a stray closing brace before the document
    // The group stays on the stack, because finish reads the last paragraph's properties from the
    // top state.
    if (m_stack.size() == 2) {
        // The document ends here; anything after it is not part of it.
        finish();
        m_finished = true;
        return;
    }
    m_stack.pop_back();
    // The parent's format is back in force: in {\b x}y the y needs a run that is not bold.
    m_document.markFormatChanged();
}

void RtfParser::handleSymbol(char symbol)
{
    switch (symbol) {
    case '*':
        top().starred = true;
        break;
    case '\\':
    case '{':
    case '}':
        addCharacter(static_cast<char16_t>(symbol));
        break;
    case '~':
        addCharacter(0x00A0);
        break;
    case '_':
        addCharacter(0x2011);
        break;
    case '\r':
    case '\n':
        endLine(true);
        break;
    default: // \- optional hyphen, \| \: and unknown symbols show nothing
        break;
    }
}

// Decides in a fixed order: unknown words, skipped groups, destination words, \* before an
// ordinary word, and then the handler for the destination in force. A new destination also passes
// to groups opened later inside this one.
void RtfParser::handleKeyword(std::string_view word, bool hasParameter, int parameter)
{
    using Group = RtfKeywords::Group;
    if (m_overflow > 0)
        return;
    RtfGroupState &state = top();
    const RtfKeywords::Info *info = RtfKeywords::find(word);
    const bool starred = state.starred;
    // Cleared even when the word is unknown, so \* covers just the next word.
    state.starred = false;
    if (!info) {
        if (starred)
            state.destination = RtfDestination::Skip;
        return;
    }
    if (state.destination == RtfDestination::Skip)
        return;
    const Keyword keyword = info->keyword;
    const Group group = RtfKeywords::groupOf(keyword);
    // Comes before the test of starred, because \* also precedes destinations the reader knows, as
    // in \*\listtable.
    if (group == Group::Destination) {
        startDestination(keyword);
        return;
    }
    if (starred) {
        // \* before a word that is no destination: an optional extension
        // this reader does not know.
        state.destination = RtfDestination::Skip;
        return;
    }

    // Inside a table only the table's own words count.
    switch (state.destination) {
    case RtfDestination::FontTable:
        fontTableKeyword(*info, hasParameter, parameter);
        return;
    case RtfDestination::ColorTable:
        m_colors.applyKeyword(keyword, parameter);
        return;
    case RtfDestination::ListTable:
        m_lists.applyListKeyword(keyword, parameter);
        return;
    case RtfDestination::ListOverrideTable:
        m_lists.applyOverrideKeyword(keyword, parameter);
        return;
    case RtfDestination::Numbering:
        numberingKeyword(keyword);
        return;
    case RtfDestination::Skip:
        return;
    case RtfDestination::Text:
        break;
    }

    switch (group) {
    case Group::Document:
        documentKeyword(*info, parameter);
        break;
    case Group::Text:
        textKeyword(*info);
        break;
    case Group::CharacterFormat:
        // Only marked, so \b\i\fs20 in a row leads to one new run and not three.
        if (state.applyCharacterFormat(keyword, hasParameter, parameter))
            m_document.markFormatChanged();
        break;
    case Group::ParagraphFormat:
        state.applyParagraphFormat(*info, parameter);
        break;
    case Group::Destination:
    case Group::Table:
        break;
    }
}

void RtfParser::startDestination(Keyword keyword)
{
    RtfGroupState &state = top();
    switch (keyword) {
    case Keyword::FontTable:
        state.destination = RtfDestination::FontTable;
        break;
    case Keyword::ColorTable:
        state.destination = RtfDestination::ColorTable;
        m_colors.startTable();
        break;
    case Keyword::ListTable:
        state.destination = RtfDestination::ListTable;
        break;
    case Keyword::ListOverrideTable:
        state.destination = RtfDestination::ListOverrideTable;
        break;
    case Keyword::Numbering:
        // With five states on the stack the \pn group is at index 4 and its owner at 3. Nested
        // groups copy the index, so they still reach the same paragraph. Numbered is assumed until
        // \pnlvlblt says otherwise.
        if (state.destination == RtfDestination::Text && m_stack.size() >= 2) {
            state.destination = RtfDestination::Numbering;
            // The \pn group describes the paragraph of the group around it.
            state.numberingOwner = static_cast<int>(m_stack.size()) - 2;
            m_stack[m_stack.size() - 2].paragraph.numbering = RtfParagraphState::Numbering::Numbered;
        } else {
            state.destination = RtfDestination::Skip;
        }
        break;
    case Keyword::FieldResult:
        // A field shows its result; \fldinst beside it is skipped.
        break;
    default:
        state.destination = RtfDestination::Skip;
        break;
    }
}

void RtfParser::fontTableKeyword(const RtfKeywords::Info &info, bool hasParameter, int parameter)
{
    switch (info.keyword) {
    case Keyword::Font:
        m_fonts.startEntry(hasParameter ? parameter : 1);
        break;
    case Keyword::FontCharset:
        m_fonts.setCharset(parameter);
        break;
    case Keyword::FontCodePage:
        m_fonts.setCodePage(parameter);
        break;
    case Keyword::Unicode:
    case Keyword::UnicodeSkip:
        documentKeyword(info, parameter);
        break;
    default:
        break;
    }
    tablesChanged();
}

void RtfParser::numberingKeyword(Keyword keyword)
{
    // The index was set when the group became a \pn destination, and the owner is still open, as
    // groups close from the inside out.
    RtfParagraphState &owner = m_stack[static_cast<size_t>(top().numberingOwner)].paragraph;
    if (keyword == Keyword::NumberingBullet)
        owner.numbering = RtfParagraphState::Numbering::Bullet;
    else if (keyword == Keyword::NumberingNumbered)
        owner.numbering = RtfParagraphState::Numbering::Numbered;
}

void RtfParser::documentKeyword(const RtfKeywords::Info &info, int parameter)
{
    switch (info.keyword) {
    case Keyword::CharacterSet:
        // \ansicpg, before or after, gives the code page instead.
        if (!m_codePageGiven)
            m_documentCodePage = info.value;
        break;
    case Keyword::AnsiCodePage:
        if (parameter > 0) {
            m_documentCodePage = parameter;
            m_codePageGiven = true;
        }
        break;
    case Keyword::DefaultFont:
        m_fonts.setDefaultFont(parameter);
        tablesChanged();
        break;
    case Keyword::UnicodeSkip:
        top().unicodeSkip = std::clamp(parameter, 0, 64);
        break;
    case Keyword::Unicode:
        addUnicode(parameter);
        break;
    default:
        break;
    }
}

void RtfParser::textKeyword(const RtfKeywords::Info &info)
{
    switch (info.keyword) {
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
        addCharacter(static_cast<char16_t>(info.value));
        break;
    default:
        break;
    }
}

void RtfParser::addUnicode(int value)
{
    // \u takes a signed 16-bit value; values beyond that are no character.
    if (value >= -32768 && value <= 65535)
        addCharacter(static_cast<char16_t>(value < 0 ? value + 65536 : value));
    m_tokens.skipFallback(top().unicodeSkip);
}

void RtfParser::addByte(char byte)
{
    if (!ignoring())
        m_pendingBytes.append(byte);
}

// Decodes the gathered bytes as one piece with the code page of the font in force, so it has to
// run before a word or brace changes that font. In code page 932 the bytes 82 A0 are one character
// and would come out wrong if decoded one by one.
void RtfParser::flushBytes()
{
    if (m_pendingBytes.isEmpty())
        return;
    const RtfGroupState &state = top();
    const int codePage = state.destination == RtfDestination::FontTable
        ? m_fonts.entryCodePage(m_documentCodePage)
        : m_fonts.codePage(state.font, m_documentCodePage);
    m_decoded.resize(0);
    m_decoder.decode(codePage, m_pendingBytes, m_decoded);
    m_pendingBytes.resize(0);
    addChars(m_decoded);
}

void RtfParser::addText(QByteArrayView text)
{
    if (ignoring())
        return;
    const RtfGroupState &state = top();
    if (m_encoding == RtfTokenizer::Encoding::CodePage && state.destination == RtfDestination::Text) {
        // Text tokens of code page source are ASCII: they go in as they are.
        if (!state.hidden) {
            ensureFormatRun();
            m_document.appendAscii(text);
        }
        return;
    }
    addChars(
        m_encoding == RtfTokenizer::Encoding::Utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text));
}

void RtfParser::addChars(QStringView chars)
{
    if (ignoring())
        return;
    const RtfGroupState &state = top();
    switch (state.destination) {
    case RtfDestination::Text:
        // Hidden text is turned away before ensureFormatRun, so it leaves no run without
        // characters.
        if (!state.hidden) {
            ensureFormatRun();
            m_document.appendText(chars);
        }
        return;
    case RtfDestination::FontTable:
        // Even an unfinished name is the font's name for now.
        m_fonts.addNameChars(chars);
        tablesChanged();
        return;
    case RtfDestination::ColorTable:
        m_colors.addChars(chars);
        tablesChanged();
        return;
    default:
        return;
    }
}

// Has to run before characters or a line end are added, so that they fall in a run of the format
// in force.
void RtfParser::ensureFormatRun()
{
    if (!m_document.formatChanged())
        return;
    // Most runs take a format seen before: find it by the group's numbers,
    // without making and hashing the format itself.
    const RtfGroupState &state = top();
    // The key packs font + 1 into bits 48 to 63, the colour into 32 to 47, the points from bit 8
    // up and the styles into 0 to 7. Default font, colour 2, 12 points and styles 1 give
    // 0x200000C01. Font 65535 would not fit after adding 1, so such numbers bypass the cache.
    const bool cacheable = state.font >= -1 && state.font < 0xFFFF && state.colorIndex < 0xFFFF;
    const quint64 key = cacheable ? (quint64(quint32(state.font + 1)) << 48)
            | (quint64(state.colorIndex) << 32) | (quint64(state.halfPoints / 2) << 8) | state.styles
                                  : 0;
    if (cacheable) {
        const auto it = m_formatCache.find(key);
        if (it != m_formatCache.end()) {
            m_document.startRun(it->second);
            return;
        }
    }
    const qsizetype index = m_document.startRun(currentFormat());
    if (cacheable)
        m_formatCache.emplace(key, index);
}

// Cached keys hold numbers only, and after a table change the same font or colour number may mean
// another name or colour, so both the cache and the current run are out of date.
void RtfParser::tablesChanged()
{
    m_document.markFormatChanged();
    m_formatCache.clear();
}

void RtfParser::endLine(bool endsParagraph)
{
    if (ignoring() || top().destination != RtfDestination::Text)
        return;
    // Comes before the line end, so that a line without text has a format too.
    ensureFormatRun();
    m_document.endLine();
    if (!endsParagraph)
        return;
    // The properties in force at the paragraph's end count for all its lines, including those
    // ended by \line.
    const RtfParagraphState &paragraph = top().paragraph;
    m_document.endParagraph(paragraph.alignment, isBulleted(paragraph));
}

void RtfParser::finish()
{
    // Waiting bytes may be the last line's only text, so they go in before lineHasText is asked.
    flushBytes();
    m_overflow = 0;
    RtfGroupState &state = top();
    // The last paragraph needs no \par; an empty one after the last \par is
    // no paragraph at all.
    if (m_document.lineHasText()) {
        // Input may stop inside a skipped group or a table, where endLine would do nothing.
        state.destination = RtfDestination::Text;
        endLine(true);
        return;
    }
    m_document.endParagraph(state.paragraph.alignment, isBulleted(state.paragraph));
}

// Old-style \pn numbering decides before \ls: a numbered paragraph is not bulleted even if its
// list level is.
bool RtfParser::isBulleted(const RtfParagraphState &paragraph)
{
    using Numbering = RtfParagraphState::Numbering;
    if (paragraph.numbering == Numbering::Bullet)
        return true;
    if (paragraph.numbering == Numbering::Numbered || paragraph.listOverride <= 0)
        return false;
    return m_lists.isBulleted(paragraph.listOverride, paragraph.listLevel);
}

RtfDocument::CharFormat RtfParser::currentFormat() const
{
    const RtfGroupState &state = top();
    RtfDocument::CharFormat format;
    format.fontName = m_fonts.name(state.font);
    // Odd sizes round down: \fs25 gives 12 points, the same as \fs24, which is why the cache key
    // can hold halved sizes.
    format.points = state.halfPoints / 2;
    format.color = m_colors.color(state.colorIndex);
    format.styles = state.styles;
    return format;
}
