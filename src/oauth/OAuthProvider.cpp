// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProvider.h"

#include "MailSettings.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OAuthProvider", text);
}

} // namespace

QList<OAuthProvider> OAuthProvider::all()
{
    // Every value is the provider's own, from its public documentation for
    // mail programs:
    // - Yandex: «OAuth-авторизация в Яндекс Почте» (yandex.ru/support/mail,
    //   security/oauth) gives the SMTP right mail:smtp and smtp.yandex.ru:465
    //   over SSL; the endpoints are Yandex ID's (yandex.ru/dev/id/doc,
    //   «Авторизационный код»). A registration has a secret («Client secret»).
    // - Mail.ru: the OAuth 2.0 documentation of Mail.ru (oauth.mail.ru/docs)
    //   gives the endpoints; the right mail.imap covers IMAP and SMTP for
    //   mail programs and is given only together with userinfo; the
    //   redirect address must match the registered one exactly, port and
    //   closing "/" included; help.mail.ru gives smtp.mail.ru:465 over SSL.
    //   A registration has a secret.
    // - Microsoft 365: learn.microsoft.com, «Authenticate an IMAP, POP or SMTP
    //   connection using OAuth»: the scope https://outlook.office.com/SMTP.Send
    //   with offline_access for a refresh token, the v2.0 endpoints of the
    //   "common" authority, and «POP, IMAP, and SMTP settings» for
    //   smtp.office365.com:587 with STARTTLS. A desktop registration is a
    //   public client: no secret.
    // - Gmail: developers.google.com/gmail/imap/xoauth2-protocol for the scope
    //   https://mail.google.com/, «OAuth 2.0 for Mobile & Desktop Apps» for the
    //   endpoints, the loopback redirect and access_type=offline with
    //   prompt=consent (a refresh token at every sign-in), and Gmail's help for
    //   smtp.gmail.com:465 over SSL. A desktop registration has a secret that
    //   the token request carries.
    return {
        { u"yandex"_s, tr("Яндекс"), u"smtp.yandex.ru"_s, 465, ConnectionSecurity::ImplicitTls,
            QUrl(u"https://oauth.yandex.ru/authorize"_s), QUrl(u"https://oauth.yandex.ru/token"_s),
            u"mail:smtp"_s, true, {} },
        { u"mailru"_s, tr("Mail.ru"), u"smtp.mail.ru"_s, 465, ConnectionSecurity::ImplicitTls,
            QUrl(u"https://oauth.mail.ru/login"_s), QUrl(u"https://oauth.mail.ru/token"_s),
            u"userinfo mail.imap"_s, true, {}, true },
        { u"microsoft"_s, tr("Microsoft 365"), u"smtp.office365.com"_s, 587, ConnectionSecurity::StartTls,
            QUrl(u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s),
            QUrl(u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s),
            u"https://outlook.office.com/SMTP.Send offline_access"_s, false, {} },
        { u"google"_s, tr("Gmail"), u"smtp.gmail.com"_s, 465, ConnectionSecurity::ImplicitTls,
            QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s),
            QUrl(u"https://oauth2.googleapis.com/token"_s), u"https://mail.google.com/"_s, true,
            { { u"access_type"_s, u"offline"_s }, { u"prompt"_s, u"consent"_s } } },
        // The user's own: the server, endpoints and scope come from the settings.
        { QString::fromLatin1(CustomId), tr("Другой"), QString(), 0, ConnectionSecurity::Auto, QUrl(), QUrl(),
            QString(), true, {} },
    };
}

OAuthProvider OAuthProvider::find(const QString &id)
{
    for (const OAuthProvider &provider : all()) {
        if (provider.id == id.trimmed().toLower())
            return provider;
    }
    return {};
}

OAuthProvider OAuthProvider::fromSettings(const MailSettings &settings)
{
    OAuthProvider provider = find(settings.oauthProvider);
    if (provider.exactRedirect)
        provider.redirectPort = settings.oauthRedirectPort;
    if (provider.isCustom()) {
        provider.authorizeUrl = QUrl(settings.oauthAuthorizeUrl.trimmed());
        // Messages name the user's own provider by its address.
        if (!provider.authorizeUrl.host().isEmpty())
            provider.title = provider.authorizeUrl.host();
        provider.tokenUrl = QUrl(settings.oauthTokenUrl.trimmed());
        provider.scope = settings.oauthScope.trimmed();
    }
    return provider;
}

QUrl OAuthProvider::redirectUrl() const
{
    if (!exactRedirect)
        return {};
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(redirectPort));
}

QString OAuthProvider::nameInSentence() const
{
    if (!isCustom())
        return title;
    const QString host = authorizeUrl.host();
    return host.isEmpty() ? tr("своего поставщика") : tr("своего поставщика (%1)").arg(host);
}

QString OAuthProvider::idList()
{
    QStringList ids;
    for (const OAuthProvider &provider : all())
        ids << provider.id;
    return ids.join(u'|');
}
