// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CodePageDecoder.h"
#include "RtfColorTable.h"
#include "RtfDocumentBuilder.h"
#include "RtfFontTable.h"
#include "RtfGroupState.h"
#include "RtfKeywords.h"
#include "RtfListTable.h"
#include "RtfTokenizer.h"

#include <string_view>
#include <unordered_map>
#include <vector>

// One pass over RTF source for RtfReader: keeps a stack of group states,
// acts on the control words and sends every character to the document text
// or to the table its group describes.
class RtfParser
{
public:
    RtfParser(QByteArrayView rtf, RtfTokenizer::Encoding encoding);

    RtfDocument run();

private:
    using Keyword = RtfKeywords::Keyword;

    RtfGroupState &top() { return m_stack.back(); }
    const RtfGroupState &top() const { return m_stack.back(); }
    bool ignoring() const { return m_overflow > 0 || m_stack.back().destination == RtfDestination::Skip; }

    void openGroup();
    void closeGroup();
    void handleSymbol(char symbol);
    void handleKeyword(std::string_view word, bool hasParameter, int parameter);
    void startDestination(Keyword keyword);
    void fontTableKeyword(const RtfKeywords::Info &info, bool hasParameter, int parameter);
    void numberingKeyword(Keyword keyword);
    void documentKeyword(const RtfKeywords::Info &info, int parameter);
    void textKeyword(const RtfKeywords::Info &info);

    void addByte(char byte);
    void flushBytes();
    void addText(QByteArrayView text);
    void addChars(QStringView chars);
    void addCharacter(char16_t c) { addChars(QStringView(&c, 1)); }
    void addUnicode(int value);
    void ensureFormatRun();
    // A font, the default font or a colour was defined: names and colours
    // of the numbers may differ from now on.
    void tablesChanged();
    void endLine(bool endsParagraph);
    void finish();

    bool isBulleted(const RtfParagraphState &paragraph);
    RtfDocument::CharFormat currentFormat() const;

    RtfTokenizer m_tokens;
    RtfTokenizer::Encoding m_encoding;
    std::vector<RtfGroupState> m_stack;
    int m_overflow = 0;
    bool m_finished = false;

    int m_documentCodePage = 1252;
    bool m_codePageGiven = false;
    CodePageDecoder m_decoder;
    QByteArray m_pendingBytes;
    QString m_decoded; // kept for its room

    RtfFontTable m_fonts;
    RtfColorTable m_colors;
    RtfListTable m_lists;
    RtfDocumentBuilder m_document;
    // Format indices by font, colour, size and styles as the group states
    // give them, valid until the tables change.
    std::unordered_map<quint64, qsizetype> m_formatCache;
};
