// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionSecurity.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

struct MailSettings;

// A mail provider that signs users in with OAuth 2.0 for SMTP: its SMTP
// server and the endpoints and scope of its sign-in. The known providers come
// from one table (OAuthProvider.cpp); "custom" takes its endpoints and scope
// from the settings.
struct OAuthProvider
{
    // The name stored in the settings and given to --oauth.
    QString id;
    // The name shown to the user ("Яндекс").
    QString title;
    QString smtpHost;
    int smtpPort = 0;
    ConnectionSecurity security = ConnectionSecurity::Auto;
    QUrl authorizeUrl;
    QUrl tokenUrl;
    QString scope;
    // The provider's registrations come with a secret the token request
    // must carry (the dialog then shows «Секрет приложения»).
    bool needsSecret = false;
    // Further parameters of the authorization request, e.g. what makes the
    // provider hand out a refresh token.
    QList<QPair<QString, QString>> extraAuthorizeParameters;
    // The provider compares the redirect address with the registered one
    // letter for letter, port and closing "/" included: the sign-in answers
    // on a fixed port the user registers (redirectUrl()). Others take
    // 127.0.0.1 with any port, and the system picks one.
    bool exactRedirect = false;
    // The fixed port for such a provider, from the settings; 0 otherwise.
    int redirectPort = 0;

    static constexpr const char *CustomId = "custom";

    // Every provider in the order the dialog lists them, "custom" last.
    static QList<OAuthProvider> all();
    // The provider of that name, or an empty one (id empty) for an unknown name.
    static OAuthProvider find(const QString &id);
    // The provider the settings chose, with the stored endpoints and scope
    // for "custom".
    static OAuthProvider fromSettings(const MailSettings &settings);
    // The ids, for messages: "yandex|mailru|microsoft|google|custom".
    static QString idList();

    // The provider as a sentence names it after «через»: «Яндекс», and the
    // user's own as «своего поставщика (auth.example.org)».
    QString nameInSentence() const;

    // The address to register as the redirect for a provider that compares
    // it exactly: http://127.0.0.1:PORT/; empty for the others.
    QUrl redirectUrl() const;

    bool isCustom() const { return id == QLatin1StringView(CustomId); }
    bool isValid() const { return !id.isEmpty(); }
};
