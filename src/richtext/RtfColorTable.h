// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RtfKeywords.h"

#include <QList>
#include <QStringView>

// The colours of an RTF \colortbl in order; an entry without components is
// the automatic colour.
class RtfColorTable
{
public:
    // \colortbl: components read so far belong to no entry.
    void startTable();
    // \red, \green and \blue of the entry being read.
    void applyKeyword(RtfKeywords::Keyword keyword, int parameter);
    // Every ';' ends an entry.
    void addChars(QStringView chars);

    // The automatic colour for index 0 and for an index past the table.
    qint32 color(int index) const;

private:
    static constexpr qsizetype MaxEntries = 1 << 16;

    QList<qint32> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorGiven = false;
};
