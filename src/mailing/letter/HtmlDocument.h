// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <gumbo.h>

// An HTML letter parsed by gumbo within bounds, for everything that reads
// a letter's markup. Parse errors are recorded only up to a few (gumbo keeps
// a copy of the open-element stack with each, which made 20,000 unclosed
// list items take 6 GB), and a letter that nests deeper than MaxDepth is
// refused. Mostly before gumbo sees it: gumbo's work grows with the depth
// times the tags, so 100,000 nested <div> took minutes. That depth is
// estimated by a cheap scan that follows the rules by which elements close
// each other and misnested formatting is moved; where the tree gumbo builds
// still nests deeper than MaxDepth, the letter is refused all the same.
// The tree is freed in one go, not by gumbo's recursive walk.
class HtmlDocument
{
public:
    // Browsers stop nesting at 512; letters hardly pass 50.
    static constexpr int MaxDepth = 400;
    static constexpr int MaxErrors = 50;

    // Keeps utf8 (shared, not copied): the tree points into it.
    explicit HtmlDocument(const QByteArray &utf8);
    ~HtmlDocument();
    Q_DISABLE_COPY(HtmlDocument)

    // Null when the letter nests too deep; otherwise no element lies more
    // than MaxDepth levels below <body>.
    const GumboOutput *output() const { return m_output; }
    // The bytes the tree was read from; offsets in the tree count from here.
    const QByteArray &source() const { return m_source; }
    // How deep the letter's elements nest, as the scan estimates it; it stops
    // counting past limit.
    static int nestingDepth(QByteArrayView html, int limit = MaxDepth);
    // Why a letter nesting too deep is refused, and what to do.
    static QString tooDeep();

private:
    static void *allocate(void *arena, size_t size);
    static void release(void *arena, void *block);

    struct Block;
    Block *m_blocks = nullptr;
    QByteArray m_source;
    GumboOutput *m_output = nullptr;
};
