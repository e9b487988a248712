// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Runs tests/support/oauth_provider.py (an OAuth 2.0 provider on a free
// loopback port, PKCE and state checked) for the life of the object, and
// plays the user's browser: it opens an authorization address and follows
// the provider's redirect to the program's loopback listener.
class OAuthTestProvider
{
public:
    struct Options
    {
        QString clientId = QStringLiteral("tarnwick-test");
        QString clientSecret;
        // The mailbox the issued tokens are for.
        QString user = QStringLiteral("me@example.ru");
        int accessLifetimeSeconds = 3600;
        // The user refuses the access.
        bool deny = false;
        // The answer carries another state than the request.
        bool wrongState = false;
        // Each renewal hands out a new refresh token and ends the old one.
        bool rotateRefresh = false;
    };

    OAuthTestProvider();
    ~OAuthTestProvider();
    Q_DISABLE_COPY_MOVE(OAuthTestProvider)

    // Starts the provider and waits (bounded) for it to listen.
    bool start(const Options &options);
    bool start() { return start(Options {}); }
    void stop();
    QString errorText() const { return m_error; }

    QUrl authorizeUrl() const;
    QUrl tokenUrl() const;
    // The token introspection address (RFC 7662) an IMAP server asks whether
    // a bearer token is live and whose it is.
    QUrl introspectionUrl() const;
    // Gets an access token as an application does (authorization code with
    // PKCE), the user's consent given without a browser; empty with the
    // reason in *error on failure. Waits (bounded) in the event loop.
    QString obtainAccessToken(QString *error = nullptr) const;
    // One "active" or "inactive" line per introspection so far.
    QStringList introspections() const { return lines(QStringLiteral("introspect.log")); }
    // The access tokens issued so far, one "token expiry user" a line: the
    // SMTP test peer's --oauth-tokens file.
    QString tokensFile() const;
    QStringList issuedAccessTokens() const;
    QStringList issuedRefreshTokens() const { return lines(QStringLiteral("refresh_tokens")); }
    // One "<grant_type> ok|<error>" line per token request.
    QStringList grants() const;
    // Every refresh token is refused from now on.
    void revokeAll();

    // Opens url as a browser would, following redirects up to the last
    // address, which must answer 200; false with the reason otherwise.
    // Waits (bounded) in the event loop, so the program's listener answers.
    static bool openInBrowser(const QUrl &url, QString *error = nullptr);

private:
    QStringList lines(const QString &name) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QString m_clientId;
    QString m_clientSecret;
};
