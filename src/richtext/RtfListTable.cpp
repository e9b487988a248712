// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfListTable.h"

#include <algorithm>

using Keyword = RtfKeywords::Keyword;

// Collects lists and overrides as their words arrive and answers later whether a list level is
// bulleted. Each word describes the entry added last, so a word before the first entry is dropped.
// The lookup goes from the override's index to a list id and on to a position in m_lists, through
// a map that isBulleted rebuilds only after a change.
void RtfListTable::applyListKeyword(Keyword keyword, int parameter)
{
    switch (keyword) {
    case Keyword::List:
        if (m_lists.size() < MaxEntries)
            m_lists.append(Definition {});
        m_indexDirty = true;
        break;
    case Keyword::ListLevelDefinition:
        if (!m_lists.isEmpty() && m_lists.last().levelFormats.size() < MaxLevels)
            m_lists.last().levelFormats.append(0);
        break;
    // Needs no rebuild: the map holds positions, and the formats are read from m_lists at each
    // query.
    case Keyword::LevelFormat:
        if (!m_lists.isEmpty() && !m_lists.last().levelFormats.isEmpty())
            m_lists.last().levelFormats.last() = parameter;
        break;
    case Keyword::ListId:
        if (!m_lists.isEmpty())
            m_lists.last().id = parameter;
        m_indexDirty = true;
        break;
    default:
        break;
    }
}

void RtfListTable::applyOverrideKeyword(Keyword keyword, int parameter)
{
    switch (keyword) {
    case Keyword::ListOverrideEntry:
        if (m_overrides.size() < MaxEntries)
            m_overrides.append(Override {});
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
    m_indexDirty = true;
}

bool RtfListTable::isBulleted(int listOverride, int listLevel)
{
    // With list id 7 at position 0 and an override of index 2 for id 7, the map gets 2 -> 0. An
    // override whose id names no list is left out, and of equal ids the last wins.
    if (m_indexDirty) {
        QHash<int, int> listById;
        for (qsizetype i = 0; i < m_lists.size(); ++i)
            listById.insert(m_lists[i].id, static_cast<int>(i));
        m_listOfOverride.clear();
        for (const Override &o : std::as_const(m_overrides)) {
            const auto it = listById.constFind(o.listId);
            if (it != listById.constEnd())
                m_listOfOverride.insert(o.index, *it);
        }
        m_indexDirty = false;
    }
    const auto it = m_listOfOverride.constFind(listOverride);
    if (it == m_listOfOverride.constEnd())
        return false;
    const QList<int> &formats = m_lists[*it].levelFormats;
    // Level 12 reads level 8 and -1 reads level 0; a level the list never defined is not bulleted.
    const int level = std::clamp(listLevel, 0, 8);
    return level < formats.size() && formats[level] == BulletLevelFormat;
}
