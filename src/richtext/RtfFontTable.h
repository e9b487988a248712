// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

// The fonts of an RTF \fonttbl by number: name, charset and code page, and
// the default font of \deff that stands in for an unknown number.
class RtfFontTable
{
public:
    void setDefaultFont(int font) { m_defaultFont = font; }

    // \f inside the table: the entry the words and name that follow describe.
    void startEntry(int font);
    void setCharset(int charset);
    void setCodePage(int codePage);
    // Characters of the current entry's name, which ends at ';'. Returns
    // whether this ended it.
    bool addNameChars(QStringView chars);
    // The code page of bytes in the current entry's name.
    int entryCodePage(int documentCodePage) const;

    // For a font as a group names it: -1 is the default font.
    QString name(int font) const;
    int codePage(int font, int documentCodePage) const;

private:
    struct Entry
    {
        QString name;
        bool nameDone = false;
        int charset = -1;
        int codePage = 0;
    };

    static constexpr qsizetype MaxEntries = 1 << 16;
    static constexpr qsizetype MaxNameLength = 256;

    const Entry *find(int font) const;
    static int codePageOf(const Entry &entry, int documentCodePage);

    QHash<int, Entry> m_fonts;
    int m_current = 0;
    int m_defaultFont = 0;
};
