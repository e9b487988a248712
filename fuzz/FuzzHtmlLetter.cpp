// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as an HTML letter, through what reads a letter's
// markup besides its twin: the depth scan and the bounded parse, the
// picture references and the formatting check. Besides crashes and sanitizer
// findings it checks the bound itself: a letter that is read has a tree no
// deeper than HtmlDocument::MaxDepth, a letter is refused only when the scan
// or the tree goes past it, and a refused letter is refused with the reason.

#include "HtmlDocument.h"
#include "InlinePictures.h"
#include "LetterFormatting.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

// How deep the elements nest, html, head and body not counted.
int treeDepth(const GumboNode *root)
{
    int deepest = 0;
    QList<std::pair<const GumboNode *, int>> stack { { root, 0 } };
    while (!stack.isEmpty()) {
        const auto [node, depth] = stack.takeLast();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboTag tag = node->v.element.tag;
        const int level
            = depth + (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY ? 0 : 1);
        deepest = std::max(deepest, level);
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.append({ static_cast<const GumboNode *>(children.data[i]), level });
    }
    return deepest;
}

// Gumbo's blocks for a parse of the harness's own, freed all at once: gumbo
// frees its tree recursively, which a deep tree takes past the stack.
void *allocate(void *blocks, size_t size)
{
    void *block = std::malloc(size);
    static_cast<std::unordered_set<void *> *>(blocks)->insert(block);
    return block;
}

void release(void *blocks, void *block)
{
    static_cast<std::unordered_set<void *> *>(blocks)->erase(block);
    std::free(block);
}

[[noreturn]] void fail(const char *what, int scanned, int parsed)
{
    std::fprintf(stderr, "FuzzHtmlLetter: %s (scanned %d, parsed %d)\n", what, scanned, parsed);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // The bytes the letter's readers parse.
    const QByteArray utf8 = html.toUtf8();
    const int scanned = HtmlDocument::nestingDepth(utf8);
    const HtmlDocument document(utf8);
    const bool refused = document.output() == nullptr;
    if (scanned > HtmlDocument::MaxDepth && !refused)
        fail("read a letter the scan counts too deep", scanned, -1);
    if (!refused) {
        const int parsed = treeDepth(document.output()->root);
        if (parsed > HtmlDocument::MaxDepth)
            fail("read a letter whose tree is too deep", scanned, parsed);
    } else if (scanned <= HtmlDocument::MaxDepth) {
        // Refused after parsing: gumbo's own tree must be too deep. The scan
        // let the letter through, so parsing it again stays quick.
        std::unordered_set<void *> blocks;
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = HtmlDocument::MaxErrors;
        options.allocator = &allocate;
        options.deallocator = &release;
        options.userdata = &blocks;
        const GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
        const int parsed = treeDepth(output->root);
        for (void *block : blocks)
            std::free(block);
        if (parsed <= HtmlDocument::MaxDepth)
            fail("refused a letter neither the scan nor the tree counts too deep", scanned, parsed);
    }

    InlinePictures pictures;
    QString error;
    const bool collected = pictures.collect(html, QString(), &error);
    if (refused && (collected || error != HtmlDocument::tooDeep()))
        fail("a letter too deep is not refused for its depth", scanned, -1);
    if (!refused && !collected && (error.isEmpty() || error == HtmlDocument::tooDeep()))
        fail("a letter refused without its reason", scanned, -1);
    InlinePictures::references(html);
    LetterFormatting::isFormatted(html);
    return 0;
}
