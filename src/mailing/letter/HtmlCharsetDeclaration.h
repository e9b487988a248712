// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// An HTML letter taken from the editor may carry the charset of the page it
// was loaded from in a <meta> tag, while the mail part is encoded in the
// charset the letter is sent in. Some mail clients believe the tag over the
// part's header and show garbled text, so the tag is made to tell the truth.
namespace HtmlCharsetDeclaration {

// Gives html with the charset named by every <meta charset=…> and
// <meta http-equiv="Content-Type" content="…; charset=…"> replaced by charset.
QString rewrite(const QString &html, const QString &charset);

} // namespace HtmlCharsetDeclaration
