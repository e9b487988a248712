// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>

class RtfDocument;

// Turns RTF documents and plain texts into the HTML the message editor loads.
//
// Between the steps the text is "marked": every U+0001 switches between
// content and markup. Markup runs are complete HTML tags and reach the output
// as they are; content characters are escaped by HtmlCharFor. Content that
// comes from a document can never contain U+0001, so a document cannot switch
// itself into markup.
namespace Rtf2Html {

// Written in front of the HTML of a plain text.
inline constexpr QStringView FontPrefix = u"<font style=\"font-size:12pt; font-family:courier\">";

// The characters HtmlCharFor replaces and, at the same position, what it
// replaces them with.
inline constexpr QStringView HtmlReplacementKeys = u"<>\"&\r\n";
inline constexpr std::array<QStringView, 6> HtmlReplacements = {
    u"&lt;",
    u"&gt;",
    u"&quot;",
    u"&amp;",
    u" ",
    u"",
};

// Prefixes that start a web address, tested in this order, and the
// characters that end one.
inline constexpr std::array<QStringView, 4> LinkPrefixes = { u"http://", u"https://", u"ftp://", u"www." };
inline constexpr QStringView LinkTerminators = u"\u0001\r\n <>";

inline constexpr QChar MarkupSwitch = QChar(0x0001);

// However a text or document is made, its HTML is at most MaxGrowth times
// its length plus GrowthSlack characters: escapes and links take a few
// characters each, and span tags repeating a document's formats take at
// most twice its text (past that the text goes on without new formatting).
inline constexpr qsizetype MaxGrowth = 16;
inline constexpr qsizetype GrowthSlack = 8192;

// The whole conversion: RTF (text starting with "{\rtf") through
// DocumentToHtml, which links and escapes as it goes; anything else as plain
// text after the font prefix, then links, then escaping.
QString ConvertToHtml(QStringView text);

// The same for the bytes of a file. RTF (bytes starting with "{\rtf") is read
// as bytes, so raw 8-bit characters take the code page the document and its
// fonts name; anything else is decoded as TextLines::decodeBytes does (UTF-8
// when valid, else windows-1251) and converted as text. Either way a NUL
// ends the content.
QString ConvertRtfBytesToHtml(QByteArrayView bytes);
// The same HTML handed over in pieces, for writing it out without ever
// holding it whole.
void ConvertRtfBytesToHtml(QByteArrayView bytes, const std::function<void(QStringView)> &consume);

// True when the text starts with "{\rtf", case-sensitively.
bool IsRtf(QStringView text);
bool IsRtf(QByteArrayView bytes);

// Wraps the web addresses in the content of marked text in anchors.
QString LinkUrls(QStringView markedText);

// The HTML for one content character.
QString HtmlCharFor(QChar c);

// Marked text with the formatting of an RTF document as HTML tags.
QString RtfToHtml(QStringView rtf);
// The same marked text handed over in pieces of about pieceSize characters,
// so that a large document's marked text is never held whole.
void RtfToHtml(QStringView rtf, qsizetype pieceSize, const std::function<void(QStringView)> &consume);
// The walk itself, over a document already read.
void RtfToHtml(
    const RtfDocument &document, qsizetype pieceSize, const std::function<void(QStringView)> &consume);

// The same walk writing the HTML (links and escapes included) into html
// straight away, with no marked text between; when consume is given, html
// is handed over and emptied whenever it holds pieceSize characters or more,
// and at the end.
void DocumentToHtml(const RtfDocument &document, QString &html, qsizetype pieceSize,
    const std::function<void(QStringView)> &consume);

// "#RRGGBB" for a colour 0x00BBGGRR; the automatic colour gives black.
QString ColorToHtml(qint32 color);

} // namespace Rtf2Html
