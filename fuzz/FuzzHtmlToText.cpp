// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes, read as UTF-8, through the plain-text twin of an
// HTML letter. Besides crashes and sanitizer findings it checks the twin's
// bound: never more than four times the markup plus 4096 characters.

#include "HtmlToText.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = HtmlToText::convert(html);
    if (text.size() > 4 * html.size() + 4096) {
        std::fprintf(stderr, "FuzzHtmlToText: %lld characters of text from %lld of markup\n",
            static_cast<long long>(text.size()), static_cast<long long>(html.size()));
        std::abort();
    }
    return 0;
}
