// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The plain-text twin of an HTML letter, for readers that show no HTML and
// for filters that compare the two: text laid out roughly as a browser shows
// it. Paragraphs and headings are set apart by an empty line, <br> and block
// ends break the line, list items start with "– ", a link reads
// "text (address)" (just the address when that is its text), a picture reads
// as its alt text. Script, style and head content is dropped, entities are
// decoded and runs of white space collapse into one space except inside <pre>.
//
// The text grows with the markup and no faster, however the markup nests or
// breaks off: a link's address is written once however often the parser
// repeats an unclosed link, lists indent five levels at most, and the text
// is cut (ending in "[…]") at four times the markup's length plus 4096.
class HtmlDocument;

class HtmlToText
{
public:
    static QString convert(const QString &html);
    // The same, from html already parsed (document read from html's UTF-8).
    static QString convert(const QString &html, const HtmlDocument &document);
};
