// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfFontTable.h"

#include "CodePageDecoder.h"

// Fills a map of fonts one entry at a time and looks fonts up by number. startEntry picks the
// current entry, and the setters and addNameChars write to that entry, so it has to come before
// them. The lookups for name and code page share one search that falls back to the default font;
// when that is missing too, they give an empty name or the document's code page.
void RtfFontTable::startEntry(int font)
{
    // Selected even when the table is full: the words that follow then find no entry and are
    // dropped instead of changing the previous font.
    m_current = font;
    if (m_fonts.size() < MaxEntries || m_fonts.contains(font))
        m_fonts[font]; // present, even before its name arrives
}

void RtfFontTable::setCharset(int charset)
{
    const auto it = m_fonts.find(m_current);
    if (it != m_fonts.end())
        it->charset = charset;
}

void RtfFontTable::setCodePage(int codePage)
{
    const auto it = m_fonts.find(m_current);
    if (it != m_fonts.end())
        it->codePage = codePage;
}

bool RtfFontTable::addNameChars(QStringView chars)
{
    const auto it = m_fonts.find(m_current);
    if (it == m_fonts.end() || it->nameDone)
        return false;
    for (QChar c : chars) {
        if (c == u';') {
            it->name = it->name.trimmed();
            it->nameDone = true;
            return true;
        }
        if (c.unicode() >= 0x20 && it->name.size() < MaxNameLength)
            it->name.append(c);
    }
    return false;
}

int RtfFontTable::entryCodePage(int documentCodePage) const
{
    const auto it = m_fonts.constFind(m_current);
    return it == m_fonts.constEnd() ? documentCodePage : codePageOf(*it, documentCodePage);
}

QString RtfFontTable::name(int font) const
{
    const Entry *entry = find(font);
    return entry ? entry->name : QString();
}

int RtfFontTable::codePage(int font, int documentCodePage) const
{
    const Entry *entry = find(font);
    return entry ? codePageOf(*entry, documentCodePage) : documentCodePage;
}

const RtfFontTable::Entry *RtfFontTable::find(int font) const
{
    auto it = m_fonts.constFind(font < 0 ? m_defaultFont : font);
    if (it == m_fonts.constEnd())
        it = m_fonts.constFind(m_defaultFont);
    return it == m_fonts.constEnd() ? nullptr : &*it;
}

int RtfFontTable::codePageOf(const Entry &entry, int documentCodePage)
{
    // A positive \cpg value wins over the charset, whichever of the two came first.
    if (entry.codePage > 0)
        return entry.codePage;
    return CodePageDecoder::codePageForCharset(entry.charset, documentCodePage);
}
