// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OAuthProvider.h"
#include "OAuthSignIn.h"
#include "OAuthTestProvider.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

// The "custom" provider pointed at the test provider.
inline OAuthProvider testProvider(const OAuthTestProvider &provider)
{
    OAuthProvider custom = OAuthProvider::find(QStringLiteral("custom"));
    custom.title = QStringLiteral("Тест");
    custom.authorizeUrl = provider.authorizeUrl();
    custom.tokenUrl = provider.tokenUrl();
    custom.scope = QStringLiteral("mail:smtp");
    return custom;
}

// A sign-in with the test provider in which the "browser" opens the address
// after browse() has had its way with it. Waits (bounded) for the end; the
// spies hold the outcome.
struct SignInRun
{
    OAuthSignIn signIn;
    QSignalSpy succeeded { &signIn, &OAuthSignIn::succeeded };
    QSignalSpy failed { &signIn, &OAuthSignIn::failed };
    QUrl opened;

    void run(
        const OAuthProvider &provider, const QString &clientSecret,
        std::function<QUrl(const QUrl &)> browse = [](const QUrl &url) { return url; })
    {
        QObject::connect(
            &signIn, &OAuthSignIn::authorizationUrlReady, &signIn, [this, browse](const QUrl &url) {
                opened = url;
                // The browser comes once the sign-in is back in the event loop.
                QMetaObject::invokeMethod(
                    &signIn, [url, browse] { OAuthTestProvider::openInBrowser(browse(url)); },
                    Qt::QueuedConnection);
            });
        signIn.start(
            provider, QStringLiteral("tarnwick-test"), clientSecret, QStringLiteral("me@example.ru"));
        QTRY_VERIFY_WITH_TIMEOUT(succeeded.size() + failed.size() > 0, 30000);
    }
    QString failure() const { return failed.isEmpty() ? QString() : failed.first().first().toString(); }
    OAuthSignIn::Grant grant() const
    {
        return succeeded.isEmpty() ? OAuthSignIn::Grant()
                                   : succeeded.first().first().value<OAuthSignIn::Grant>();
    }
};
