// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

// What a token endpoint answered (RFC 6749, 5.1 and 5.2): the tokens, the
// provider's refusal with its own words, or no answer at all.
struct TokenResponse
{
    enum class Kind {
        Granted,
        // The provider answered with an error ("invalid_grant", ...).
        Refused,
        // No answer from the provider: the network, a server error (5xx), or
        // something that is no token answer.
        Unreachable,
    };
    Kind kind = Kind::Unreachable;
    // Every field of a granted answer, as the JSON or form body had them.
    QVariantMap values;
    QString accessToken;
    QString refreshToken;
    // Seconds; -1 when the answer does not say.
    qint64 expiresIn = -1;
    qint64 refreshExpiresIn = -1;
    // Refused: the error code and description; Unreachable: what went wrong.
    QString error;
    QString errorDescription;

    // Reads a finished reply of a token request (its body is consumed).
    static TokenResponse fromReply(QNetworkReply *reply);
    static TokenResponse parse(int httpStatus, const QByteArray &contentType, const QByteArray &body);

    // The refresh token is no longer good: expired, revoked, or given to
    // another application.
    bool refreshTokenRejected() const
    {
        return kind == Kind::Refused && error == QLatin1StringView("invalid_grant");
    }
    // The application's registration (client ID or secret) was not accepted.
    bool clientRejected() const;
    // The provider's words as one printable line: "error: description".
    QString providerText() const;
};
