// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorPage.h"

EditorPage::EditorPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{ }

bool EditorPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(url);
    if (isMainFrame) {
        // load() asks as a typed navigation; one permission per navigate().
        if (m_navigationAllowed && type == NavigationTypeTyped) {
            m_navigationAllowed = false;
            return true;
        }
        return false;
    }
    // Frames inside a loaded document may show their own content, but a
    // click never takes one elsewhere.
    return type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted;
}

QWebEnginePage *EditorPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type);
    return nullptr;
}
