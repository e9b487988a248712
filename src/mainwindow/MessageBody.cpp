// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBody.h"

#include "EditorDocument.h"

using namespace Qt::Literals::StringLiterals;

// Fetches the letter's markup or rendered text from the editor, testing for a null pointer and for
// an absent document before asking it.
QString GetBodyHtml(EditorDocument *WebBrowser1)
{
    if (!WebBrowser1 || !WebBrowser1->hasDocument())
        return u" "_s;
    return WebBrowser1->topmostInnerHtml();
}

QString GetBodyText(EditorDocument *WebBrowser1)
{
    if (!WebBrowser1 || !WebBrowser1->hasDocument())
        return u" "_s;
    return WebBrowser1->bodyText();
}
