// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RtfKeywords.h"

#include <QHash>
#include <QList>

// The lists of an RTF \listtable and the \listoverridetable that numbers
// them for paragraphs (\ls), kept only as far as needed to tell whether a
// paragraph's list level shows bullets.
class RtfListTable
{
public:
    // A word inside \listtable.
    void applyListKeyword(RtfKeywords::Keyword keyword, int parameter);
    // A word inside \listoverridetable.
    void applyOverrideKeyword(RtfKeywords::Keyword keyword, int parameter);

    // Whether level listLevel of the list that \ls listOverride names is
    // bulleted; false for an unknown list.
    bool isBulleted(int listOverride, int listLevel);

private:
    struct Definition
    {
        int id = 0;
        QList<int> levelFormats;
    };

    struct Override
    {
        int listId = 0;
        int index = 0;
    };

    static constexpr qsizetype MaxEntries = 1 << 16;
    static constexpr int MaxLevels = 16;
    // The \levelnfc value of a bulleted list level.
    static constexpr int BulletLevelFormat = 23;

    QList<Definition> m_lists;
    QList<Override> m_overrides;
    QHash<int, int> m_listOfOverride; // \ls index -> position in m_lists
    bool m_indexDirty = true;
};
