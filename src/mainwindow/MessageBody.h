// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class EditorDocument;

// The letter's body as the mailing run takes it from the editor document.
// Both give a single space when there is no document.

// The markup of the document's head and body (the topmost element's inner HTML).
QString GetBodyHtml(EditorDocument *WebBrowser1);
// The body's rendered text.
QString GetBodyText(EditorDocument *WebBrowser1);
