// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccessTokenSource.h"

#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkReply;
struct MailSettings;
struct TokenResponse;

// Keeps the access token of the signed-in provider for the runs: in memory
// only, renewed with the stored refresh token (RFC 6749, 6) shortly before it
// runs out, and once more after the server refuses it. A refresh token the
// provider no longer accepts ends with the message that asks the user to
// sign in again.
//
// The refresh is a plain form POST rather than Qt 6.4's refreshAccessToken(),
// which drops the provider's refusal without a signal and stays "refreshing"
// after it, so that no later refresh would start.
class TokenKeeper : public QObject, public AccessTokenSource
{
    Q_OBJECT
public:
    // Reads the provider, the client and the refresh token from settings at
    // every renewal; settings must outlive the keeper.
    explicit TokenKeeper(const MailSettings &settings, QObject *parent = nullptr);
    ~TokenKeeper() override;

    void requestToken(QObject *context, std::function<void(const Answer &)> done) override;
    bool tokenRefused(const QString &token) override;

    // Forgets the access token (after a new sign-in, or settings changed).
    void reset();

    // A token renewed this long before it runs out at the latest; a short-lived
    // one at half its life.
    static constexpr qint64 RenewAheadMs = 60 * 1000;

    // Where the user signs in again, named in the messages that ask for it:
    // the window's menu unless set (tarnwick-send names its --sign-in).
    void setSignInPlace(const QString &place) { m_signInPlace = place; }
    static QString windowSignInPlace();

    // «Вход через <поставщик> больше не действует — войдите заново (<где>)»;
    // providerName as OAuthProvider::nameInSentence() gives it.
    static QString signInExpiredMessage(const QString &providerName, const QString &signInPlace);

signals:
    // The provider replaced the refresh token; the new one must be stored.
    void refreshTokenChanged(const QString &refreshToken);
    // The provider refused to renew with this refresh token (revoked or run
    // out): the sign-in it stood for is over.
    void signInRevoked(const QString &refreshToken);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void(const Answer &)> done;
    };

    bool tokenIsFresh() const;
    void renew();
    void answerAll(const Answer &answer);

    const MailSettings &m_settings;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QList<Waiter> m_waiting;
    QString m_accessToken;
    // The refresh token the access token came from: another one (a new
    // sign-in) makes it stale.
    QString m_source;
    QDateTime m_expires;
    qint64 m_lifetimeMs = 0;
    // The current token came from a renewal after a refusal.
    bool m_renewedAfterRefusal = false;
    bool m_refusalPending = false;
    QString m_signInPlace = windowSignInPlace();
};
