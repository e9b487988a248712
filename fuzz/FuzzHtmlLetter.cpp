// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as an HTML letter, through what reads a letter's
// markup besides its twin: the depth scan and the bounded parse, the
// picture references and the formatting check. Besides crashes and sanitizer
// findings it checks that the scan does not count far less than the tree
// gumbo builds is deep, since the scan alone keeps deep letters from gumbo.

#include "HtmlDocument.h"
#include "InlinePictures.h"
#include "LetterFormatting.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int treeDepth(const GumboNode *root)
{
    int deepest = 0;
    QList<std::pair<const GumboNode *, int>> stack { { root, 0 } };
    while (!stack.isEmpty()) {
        const auto [node, depth] = stack.takeLast();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        deepest = std::max(deepest, depth + 1);
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.append({ static_cast<const GumboNode *>(children.data[i]), depth + 1 });
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int scanned = HtmlDocument::nestingDepth(bytes);
    const HtmlDocument document(bytes);
    if ((scanned > HtmlDocument::MaxDepth) != (document.output() == nullptr)) {
        std::fprintf(stderr, "FuzzHtmlLetter: the scan and the parse disagree on refusing\n");
        std::abort();
    }
    if (document.output()) {
        // html, head and body are the tree's own; a few levels of what the
        // parser adds (tbody, reopened formatting) are let pass.
        const int parsed = treeDepth(document.output()->root) - 2;
        if (parsed > 2 * scanned + 16) {
            std::fprintf(stderr, "FuzzHtmlLetter: scanned %d, parsed %d\n", scanned, parsed);
            std::abort();
        }
    }
    const QString html = QString::fromUtf8(bytes);
    InlinePictures pictures;
    QString error;
    if (!pictures.collect(html, QString(), &error) && error.isEmpty()) {
        std::fprintf(stderr, "FuzzHtmlLetter: a refused letter without a reason\n");
        std::abort();
    }
    InlinePictures::references(html);
    LetterFormatting::isFormatted(html);
    return 0;
}
