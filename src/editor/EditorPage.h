// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWebEnginePage>

// The editor's page: it follows only the navigations the program itself
// starts. Link clicks, form posts, meta refreshes, back and forward, and
// requests for new windows are refused, so the letter is never replaced
// behind the user's back.
class EditorPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit EditorPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Lets the next main-frame navigation the program starts go through.
    void allowNextNavigation() { m_navigationAllowed = true; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    bool m_navigationAllowed = false;
};
