// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorPage.h"

EditorPage::EditorPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{ }

bool EditorPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(url);
    if (isMainFrame)
        return type == NavigationTypeTyped;
    // Frames inside a loaded document may show their own content, but a
    // click never takes one elsewhere.
    return type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted;
}

QWebEnginePage *EditorPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type);
    return nullptr;
}
