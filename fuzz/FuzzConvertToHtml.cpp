// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes through ConvertRtfBytesToHtml and, decoded as a
// file's text is, through ConvertToHtml.
// Besides crashes and sanitizer findings it checks what must hold for every
// input: no markup switch survives, an RTF document's tags are balanced and
// the HTML grows with the input, no faster (Rtf2Html::MaxGrowth).

#include "Rtf2Html.h"
#include "TextLines.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FuzzConvertToHtml: %s\n", what);
    std::abort();
}

// Counts the tags the walk writes; every opened one must be closed.
void checkBalanced(const QString &html)
{
    for (QStringView name : { u"div", u"ul", u"li", u"span", u"a" }) {
        const QString open = QStringLiteral("<") + name.toString();
        const QString close = QStringLiteral("</") + name.toString() + QStringLiteral(">");
        qsizetype opened = 0;
        for (qsizetype at = html.indexOf(open); at >= 0; at = html.indexOf(open, at + 1)) {
            const QChar after = at + open.size() < html.size() ? html[at + open.size()] : QChar();
            if (after == u'>' || after == u' ')
                ++opened;
        }
        if (opened != html.count(close))
            fail("unbalanced tags");
    }
}

void checkSize(const QString &html, qsizetype inputSize)
{
    if (html.size() > Rtf2Html::MaxGrowth * inputSize + Rtf2Html::GrowthSlack)
        fail("the HTML grew faster than the input");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    const QString text = TextLines::decodeBytes(bytes);
    const QString html = Rtf2Html::ConvertToHtml(text);
    if (html.contains(Rtf2Html::MarkupSwitch))
        fail("a markup switch reached the HTML");
    if (Rtf2Html::IsRtf(text))
        checkBalanced(html);
    checkSize(html, text.size());

    const QString fromBytes = Rtf2Html::ConvertRtfBytesToHtml(bytes);
    if (fromBytes.contains(Rtf2Html::MarkupSwitch))
        fail("a markup switch reached the HTML of the bytes");
    if (Rtf2Html::IsRtf(bytes))
        checkBalanced(fromBytes);
    checkSize(fromBytes, bytes.size());
    return 0;
}
