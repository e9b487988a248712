// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

// The client's side of an SMTP sign-in (RFC 4954): which mechanism to use of
// those the server offers, the AUTH command and the answers to the server's
// challenges. Holds the secret only as long as the sign-in lasts.
class SaslLogin
{
public:
    enum class Mechanism { None, Plain, Login, CramMd5, XOAuth2, OAuthBearer };

    // A password sign-in; over a connection that is not encrypted, a
    // mechanism that keeps the password off the wire comes first.
    static SaslLogin password(const QByteArray &login, const QByteArray &password);
    // A sign-in by OAuth 2.0 bearer token: XOAUTH2 or OAUTHBEARER only.
    static SaslLogin bearer(
        const QByteArray &login, const QByteArray &token, const QByteArray &host, int port);
    ~SaslLogin();

    // The best mechanism of offered (the words after "AUTH" in the hello's
    // answer) for this kind of sign-in; None when there is none.
    Mechanism choose(const QList<QByteArray> &offered, bool encrypted) const;
    // The AUTH command line for mechanism, without its line end.
    QByteArray command(Mechanism mechanism) const;
    // The answer to a 334 challenge (its text, still in base64) as the
    // step'th challenge of mechanism; empty QByteArray() ends the exchange
    // with "*", which cancels it.
    QByteArray answer(Mechanism mechanism, int step, const QByteArray &challenge) const;
    static QByteArray name(Mechanism mechanism);
    // Wipes the secret.
    void clear();

private:
    QByteArray m_login;
    QByteArray m_secret;
    bool m_bearer = false;
    QByteArray m_host;
    int m_port = 0;
};
