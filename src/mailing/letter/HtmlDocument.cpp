// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlDocument.h"

#include "HtmlNestingScan.h"

#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdlib>

namespace {

// Whether the tree's elements nest deeper than limit, html, head and body
// not counted (as the scan counts), walked without recursion.
bool nestsDeeperThan(const GumboNode *root, int limit)
{
    QList<std::pair<const GumboNode *, int>> stack { { root, 0 } };
    while (!stack.isEmpty()) {
        const auto [node, depth] = stack.takeLast();
        const GumboElement &element = node->v.element;
        const int level = depth
            + (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY
                    ? 0
                    : 1);
        if (level > limit)
            return true;
        for (unsigned i = 0; i < element.children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
                stack.append({ child, level });
        }
    }
    return false;
}

} // namespace

int HtmlDocument::nestingDepth(QByteArrayView html, int limit)
{
    return HtmlNestingScan::depth(html, limit);
}

QString HtmlDocument::tooDeep()
{
    return QCoreApplication::translate("HtmlDocument",
        "Разметка письма вложена глубже %1 уровней (элементы открываются и не закрываются). "
        "Откройте письмо в редакторе, уберите лишние вложенные списки и блоки или сохраните его "
        "заново и попробуйте снова.")
        .arg(MaxDepth);
}

// Every block gumbo asks for is linked in, so the whole tree is freed without
// gumbo's recursive walk, which a deep tree would take past the stack.
struct alignas(std::max_align_t) HtmlDocument::Block
{
    Block *previous;
    Block *next;
};

void *HtmlDocument::allocate(void *arena, size_t size)
{
    auto *document = static_cast<HtmlDocument *>(arena);
    auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
    if (!block)
        qFatal("HtmlDocument: out of memory");
    block->previous = nullptr;
    block->next = document->m_blocks;
    if (block->next)
        block->next->previous = block;
    document->m_blocks = block;
    return block + 1;
}

void HtmlDocument::release(void *arena, void *pointer)
{
    if (!pointer)
        return;
    auto *document = static_cast<HtmlDocument *>(arena);
    auto *block = static_cast<Block *>(pointer) - 1;
    if (block->previous)
        block->previous->next = block->next;
    else
        document->m_blocks = block->next;
    if (block->next)
        block->next->previous = block->previous;
    std::free(block);
}

HtmlDocument::HtmlDocument(const QByteArray &utf8)
    : m_source(utf8)
{
    if (nestingDepth(utf8) > MaxDepth)
        return;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = MaxErrors;
    options.allocator = &HtmlDocument::allocate;
    options.deallocator = &HtmlDocument::release;
    options.userdata = this;
    GumboOutput *output = gumbo_parse_with_options(&options, m_source.constData(), size_t(m_source.size()));
    // The scan follows gumbo's rules only so far: where misnested markup makes
    // the tree deeper than it counted, the tree itself decides. The blocks are
    // freed with the document.
    if (!nestsDeeperThan(output->root, MaxDepth))
        m_output = output;
}

HtmlDocument::~HtmlDocument()
{
    while (m_blocks) {
        Block *next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
}
