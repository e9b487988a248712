// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionSecurity.h"

#include <QString>

// The settings a mailing run works with: sender, server, subject, format and
// authorization. A plain value: the settings dialog edits a copy and applies
// it; the run and the command-line sender read the applied one.
struct MailSettings
{
    QString senderAddress;
    QString senderName;
    QString smtpHost = QStringLiteral("smtp.mail.ru");
    int smtpPort = 25;
    // Bound on every wait for a server reply, in milliseconds.
    int replyWaitMs = 6000;
    QString subject;
    bool sendAsHtml = false;
    bool useAuthentication = false;
    QString login;
    QString password;
    QString passwordAgain;

    // Added after the first version; a file without them reads as these.
    ConnectionSecurity security = ConnectionSecurity::Auto;
    // A PEM file of CA certificates trusted besides the system's; empty: none.
    QString extraCaFile;
    // Pace: seconds between letters, and letters per hour at most (0: no limit).
    int pauseSeconds = 0;
    int perHour = 0;
    // Letters per rolling day through this account, counting earlier runs
    // (0: no limit).
    int perDay = 0;
    // Further attempts after a temporary failure.
    int retries = 2;
    // The first pause before such a retry, in seconds; each further pause
    // is four times the one before.
    int retryPauseSeconds = 30;
    // An address or https URL for the List-Unsubscribe header; empty: none.
    QString unsubscribe;
    // Deliveries in flight at once, each over its own connection (1-8).
    int connections = 1;

    // Sign-in through the provider in the browser (OAuth 2.0) instead of the
    // password; the login is still the mailbox the token is for.
    bool useOAuth = false;
    // The provider's name in the table ("yandex", "mailru", "microsoft",
    // "google", "custom"); the endpoints and scope are stored for "custom".
    QString oauthProvider = QStringLiteral("yandex");
    QString oauthClientId;
    // Sealed like the passwords; empty for providers that need none.
    QString oauthClientSecret;
    QString oauthAuthorizeUrl;
    QString oauthTokenUrl;
    QString oauthScope;
    // The refresh token of the last sign-in (sealed), the provider and login
    // it was given for, and until when it holds (ISO date and time, UTC; empty
    // when the provider does not say).
    QString oauthRefreshToken;
    QString oauthSignedInProvider;
    QString oauthSignedInLogin;
    QString oauthSignedInUntil;
    // The loopback port of the redirect address for providers that compare
    // it exactly (Mail.ru); registered with the provider by the user.
    int oauthRedirectPort = 61873;

    // The IMAP server of the same account, read for what came back after a
    // mailing: empty for the SMTP server's name with "imap." for "smtp.",
    // port 0 for the usual one of the security (993 TLS, 143 STARTTLS).
    QString imapHost;
    int imapPort = 0;
    ConnectionSecurity imapSecurity = ConnectionSecurity::Auto;

    static constexpr int MaxPort = 65535;
    static constexpr int MaxReplyWaitMs = 3'600'000;

    // The host the Reset command puts in place of the stored one.
    static QString resetSmtpHost() { return QStringLiteral("smtp.yandex.ru"); }

    friend bool operator==(const MailSettings &, const MailSettings &) = default;
};
