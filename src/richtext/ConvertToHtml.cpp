// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"

#include "MarkedTextRenderer.h"
#include "RtfDocument.h"
#include "RtfReader.h"
#include "TextLines.h"

namespace Rtf2Html {

namespace {

// Pieces of this size keep the text in flight small: plain text is
// rendered, and HTML handed over, in pieces of it.
constexpr qsizetype PieceSize = 1 << 16;

QString documentToHtml(const RtfDocument &document, qsizetype sourceSize)
{
    QString html;
    // Room for the usual growth; pages never written to cost nothing,
    // and the spare room is given back at the end.
    html.reserve(sourceSize * 3);
    DocumentToHtml(document, html, PieceSize, {});
    html.squeeze();
    return html;
}

// A NUL ends a file's content, as it does for every text file read.
QByteArrayView cutAtNul(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.first(nul);
}

} // namespace

bool IsRtf(QStringView text)
{
    return text.startsWith(u"{\\rtf");
}

bool IsRtf(QByteArrayView bytes)
{
    return bytes.startsWith("{\\rtf");
}

QString ConvertRtfBytesToHtml(QByteArrayView bytes)
{
    if (!IsRtf(bytes))
        return ConvertToHtml(TextLines::decodeBytes(bytes));
    bytes = cutAtNul(bytes);
    return documentToHtml(RtfReader::readBytes(bytes), bytes.size());
}

void ConvertRtfBytesToHtml(QByteArrayView bytes, const std::function<void(QStringView)> &consume)
{
    if (!IsRtf(bytes)) {
        consume(ConvertToHtml(TextLines::decodeBytes(bytes)));
        return;
    }
    const RtfDocument document = RtfReader::readBytes(cutAtNul(bytes));
    QString html;
    html.reserve(PieceSize + PieceSize / 4);
    DocumentToHtml(document, html, PieceSize, consume);
}

QString HtmlCharFor(QChar c)
{
    const qsizetype at = HtmlReplacementKeys.indexOf(c);
    return at < 0 ? QString(c) : HtmlReplacements[at].toString();
}

QString LinkUrls(QStringView markedText)
{
    return MarkedTextRenderer::linkUrls(markedText);
}

QString ConvertToHtml(QStringView text)
{
    if (IsRtf(text))
        return documentToHtml(RtfReader::read(text), text.size());
    QString html;
    MarkedTextRenderer renderer(html);
    html.reserve(FontPrefix.size() + text.size() + text.size() / 16);
    html += FontPrefix;
    // A plain text is all content: a U+0001 in it is an invisible character,
    // never a switch to markup.
    for (qsizetype at = 0; at < text.size(); at += PieceSize) {
        const QStringView piece = text.sliced(at, std::min(PieceSize, text.size() - at));
        if (piece.contains(MarkupSwitch))
            renderer.append(piece.toString().remove(MarkupSwitch));
        else
            renderer.append(piece);
    }
    renderer.finish();
    return html;
}

} // namespace Rtf2Html
