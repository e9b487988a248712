// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OAuthProvider.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

class LoopbackReplyHandler;
class QOAuth2AuthorizationCodeFlow;
struct TokenResponse;

// One sign-in with the provider in the browser: the authorization code flow
// with PKCE (S256) and a random state, answered on a loopback address
// (127.0.0.1, a port the system picks, or the provider's fixed
// redirectPort when it compares the address exactly), with a time limit. Qt's
// QOAuth2AuthorizationCodeFlow does the exchange; this class adds what Qt 6.4
// lacks (PKCE, a state check that says so, the provider's refusals) and
// turns every way it can end into one signal with a Russian message.
//
// Driven by the event loop: start() returns at once, authorizationUrlReady()
// gives the address to open in the browser, and exactly one of succeeded()
// or failed() ends the sign-in.
class OAuthSignIn : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeLimitMs = 5 * 60 * 1000;

    struct Grant
    {
        QString accessToken;
        QString refreshToken;
        // Invalid when the provider does not say.
        QDateTime accessExpires;
        QDateTime refreshExpires;
    };

    explicit OAuthSignIn(QObject *parent = nullptr);
    ~OAuthSignIn() override;

    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    // Begins a sign-in; one under way is abandoned first. loginHint (the
    // mailbox) lets the provider offer the right account.
    void start(const OAuthProvider &provider, const QString &clientId, const QString &clientSecret,
        const QString &loginHint = QString());
    // Abandons the sign-in under way without a signal.
    void cancel();
    bool isActive() const { return m_active; }
    // The loopback address the provider sends the browser back to.
    QUrl redirectUrl() const;

signals:
    void authorizationUrlReady(const QUrl &url);
    void succeeded(const OAuthSignIn::Grant &grant);
    void failed(const QString &message);

private:
    void callbackReceived(const QVariantMap &data);
    void tokenRequestFailed(const TokenResponse &response);
    void granted();
    void fail(const QString &message);
    // Ends the sign-in: stops listening and lets the flow go.
    void finish();

    QNetworkAccessManager m_network;
    QOAuth2AuthorizationCodeFlow *m_flow = nullptr;
    LoopbackReplyHandler *m_handler = nullptr;
    QTimer m_timer;
    int m_timeLimitMs = DefaultTimeLimitMs;
    bool m_active = false;
    OAuthProvider m_provider;
    QString m_clientId;
    QString m_state;
    QByteArray m_verifier;
};
