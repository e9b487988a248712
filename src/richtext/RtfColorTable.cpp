// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfColorTable.h"

#include "RtfDocument.h"

#include <algorithm>

// Collects the entries of a colour table: applyKeyword fills the pending components, and a ';' in
// addChars stores them and clears them for the next entry.
void RtfColorTable::startTable()
{
    m_colorGiven = false;
    m_red = m_green = m_blue = 0;
}

void RtfColorTable::applyKeyword(RtfKeywords::Keyword keyword, int parameter)
{
    using Keyword = RtfKeywords::Keyword;
    switch (keyword) {
    case Keyword::Red:
        // Clamping keeps each component within its eight bits, so a value such as 300 can't spill
        // into the next one when they are packed.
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
}

void RtfColorTable::addChars(QStringView chars)
{
    for (QChar c : chars) {
        if (c != u';' || m_colors.size() >= MaxEntries)
            continue;
        // Red 255, green 128 and blue 0 pack to 0x000080FF.
        m_colors.append(
            m_colorGiven ? qint32(m_red | (m_green << 8) | (m_blue << 16)) : RtfDocument::AutomaticColor);
        m_red = m_green = m_blue = 0;
        m_colorGiven = false;
    }
}

qint32 RtfColorTable::color(int index) const
{
    // Entry 0 gives the automatic colour even when it was stored with components.
    return index > 0 && index < m_colors.size() ? m_colors[index] : RtfDocument::AutomaticColor;
}
