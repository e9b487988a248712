// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Whether an HTML letter carries anything that a plain-text letter loses:
// pictures, links, or formatting (bold, italics, fonts, colours, lists,
// tables, headings, styles). Plain paragraphs and line breaks do not count,
// so a letter merely typed into the editor stays plain.
class LetterFormatting
{
public:
    static bool isFormatted(const QString &html);
};
