// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

// How deep the elements of an HTML letter nest, estimated without building
// the tree: a scan of the tags that follows the rules by which gumbo's
// parser closes, reopens and moves elements (the adoption agency, the
// formatting it reopens, tables, templates, <svg> and <math>), so that a
// letter too deep for the parser is refused before the parser sees it.
namespace HtmlNestingScan {

// The deepest level the elements reach; counting stops past limit.
int depth(QByteArrayView html, int limit);

} // namespace HtmlNestingScan
