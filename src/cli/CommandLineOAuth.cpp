// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineOAuth.h"

#include "MailSettings.h"
#include "OAuthProvider.h"
#include "Prompter.h"
#include "SettingsSnapshot.h"
#include "SettingsStore.h"

#include <QCommandLineParser>
#include <QProcess>

using namespace Qt::StringLiterals;

CommandLineOAuth::CommandLineOAuth(Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
{
    connect(&m_signIn, &OAuthSignIn::authorizationUrlReady, this, [this](const QUrl &url) {
        m_prompter.showMessage(tr("Откройте в браузере этот адрес, войдите и разрешите доступ (ответ ждём 5 "
                                  "минут):\n%1")
                                   .arg(url.toString(QUrl::FullyEncoded)));
        // A desktop session: its browser opens the address itself.
        if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            QProcess::startDetached(u"xdg-open"_s, { url.toString(QUrl::FullyEncoded) });
    });
    connect(&m_signIn, &OAuthSignIn::succeeded, this, &CommandLineOAuth::signedIn);
    connect(&m_signIn, &OAuthSignIn::failed, this, [this](const QString &message) {
        m_prompter.showError(message);
        emit finished(1);
    });
}

void CommandLineOAuth::addOptions(QCommandLineParser &parser)
{
    const auto value = [&parser](const QString &name, const QString &description, const QString &valueName) {
        parser.addOption(QCommandLineOption(name, description, valueName));
    };
    parser.addOption(QCommandLineOption(u"sign-in"_s,
        tr("Войти через браузер (OAuth 2.0) и сохранить вход в настройках. Печатает адрес для браузера и "
           "ждёт ответа на 127.0.0.1 этого компьютера; на сервере без рабочего стола откройте адрес на "
           "любом компьютере, которому доступен 127.0.0.1 этого (например, через ssh -L "
           "ПОРТ:127.0.0.1:ПОРТ).")));
    value(u"oauth"_s, tr("Вход через поставщика вместо пароля: %1.").arg(OAuthProvider::idList()),
        tr("ПОСТАВЩИК"));
    value(u"oauth-client-id"_s, tr("Идентификатор приложения, зарегистрированного у поставщика."), tr("ID"));
    value(u"oauth-client-secret"_s,
        tr("Секрет приложения (или переменная TARNWICK_OAUTH_CLIENT_SECRET), если поставщик его требует."),
        tr("СЕКРЕТ"));
    value(u"oauth-authorize-url"_s, tr("Для custom: адрес авторизации."), tr("URL"));
    value(u"oauth-token-url"_s, tr("Для custom: адрес получения ключа."), tr("URL"));
    value(u"oauth-scope"_s, tr("Для custom: область доступа (scope) для SMTP."), tr("SCOPE"));
}

bool CommandLineOAuth::signInRequested(const QCommandLineParser &parser)
{
    return parser.isSet(u"sign-in"_s);
}

CommandLineOAuth::Applied CommandLineOAuth::apply(
    const QCommandLineParser &parser, const SettingsSnapshot &stored, MailSettings *settings, QString *error)
{
    const bool chosen = parser.isSet(u"oauth"_s);
    if (chosen) {
        const OAuthProvider provider = OAuthProvider::find(parser.value(u"oauth"_s));
        if (!provider.isValid()) {
            *error = tr("Значение --oauth «%1» неизвестно: укажите %2.")
                         .arg(parser.value(u"oauth"_s), OAuthProvider::idList());
            return Applied::UsageError;
        }
        if (provider.id != settings->oauthProvider) {
            // Another provider's registration and endpoints do not carry over.
            settings->oauthClientId.clear();
            settings->oauthClientSecret.clear();
        }
        settings->useOAuth = true;
        settings->oauthProvider = provider.id;
        // The provider's server unless --host says otherwise.
        if (!provider.isCustom() && !parser.isSet(u"host"_s)) {
            settings->smtpHost = provider.smtpHost;
            if (!parser.isSet(u"port"_s))
                settings->smtpPort = QString::number(provider.smtpPort);
            if (!parser.isSet(u"security"_s))
                settings->security = provider.security;
        }
    }
    if (parser.isSet(u"oauth-client-id"_s))
        settings->oauthClientId = parser.value(u"oauth-client-id"_s);
    if (parser.isSet(u"oauth-client-secret"_s))
        settings->oauthClientSecret = parser.value(u"oauth-client-secret"_s);
    else if (qEnvironmentVariableIsSet("TARNWICK_OAUTH_CLIENT_SECRET"))
        settings->oauthClientSecret = qEnvironmentVariable("TARNWICK_OAUTH_CLIENT_SECRET");
    if (parser.isSet(u"oauth-authorize-url"_s))
        settings->oauthAuthorizeUrl = parser.value(u"oauth-authorize-url"_s);
    if (parser.isSet(u"oauth-token-url"_s))
        settings->oauthTokenUrl = parser.value(u"oauth-token-url"_s);
    if (parser.isSet(u"oauth-scope"_s))
        settings->oauthScope = parser.value(u"oauth-scope"_s);

    if (signInRequested(parser)) {
        if (!settings->useOAuth || !OAuthProvider::find(settings->oauthProvider).isValid()) {
            *error = tr("Укажите поставщика для входа: --oauth %1.").arg(OAuthProvider::idList());
            return Applied::UsageError;
        }
        if (settings->login.trimmed().isEmpty()) {
            *error = tr("Укажите почтовый ящик, для которого выполняется вход: --login АДРЕС.");
            return Applied::UsageError;
        }
        return Applied::Ok;
    }
    if (!settings->useOAuth)
        return Applied::Ok;
    // The stored sign-in counts only for the same provider and mailbox.
    const MailSettings &saved = stored.mail;
    const bool sameSignIn = !saved.oauthRefreshToken.isEmpty()
        && saved.oauthSignedInProvider == settings->oauthProvider
        && saved.oauthSignedInLogin.compare(settings->login.trimmed(), Qt::CaseInsensitive) == 0;
    if (!sameSignIn) {
        settings->oauthRefreshToken.clear();
        *error
            = tr("Вход через %1 для «%2» не выполнен: сначала выполните tarnwick-send --sign-in --oauth %3 "
                 "--login %2 (с теми же --oauth-client-id и секретом).")
                  .arg(OAuthProvider::find(settings->oauthProvider).title, settings->login.trimmed(),
                      settings->oauthProvider);
        return Applied::NotSignedIn;
    }
    settings->oauthRefreshToken = saved.oauthRefreshToken;
    return Applied::Ok;
}

void CommandLineOAuth::signIn(const MailSettings &settings, const QString &settingsPath)
{
    m_settings = std::make_unique<MailSettings>(settings);
    m_settingsPath = settingsPath;
    m_signIn.start(OAuthProvider::fromSettings(settings), settings.oauthClientId, settings.oauthClientSecret,
        settings.login);
}

void CommandLineOAuth::signedIn(const OAuthSignIn::Grant &grant)
{
    SettingsStore store(m_settingsPath);
    SettingsSnapshot snapshot;
    QString error;
    if (!store.load(&snapshot, &error)) {
        m_prompter.showError(error);
        emit finished(1);
        return;
    }
    MailSettings &mail = snapshot.mail;
    const MailSettings &chosen = *m_settings;
    mail.useOAuth = true;
    mail.login = chosen.login.trimmed();
    mail.oauthProvider = chosen.oauthProvider;
    mail.oauthClientId = chosen.oauthClientId.trimmed();
    mail.oauthClientSecret = chosen.oauthClientSecret.trimmed();
    mail.oauthAuthorizeUrl = chosen.oauthAuthorizeUrl;
    mail.oauthTokenUrl = chosen.oauthTokenUrl;
    mail.oauthScope = chosen.oauthScope;
    mail.oauthRefreshToken = grant.refreshToken;
    mail.oauthSignedInProvider = chosen.oauthProvider;
    mail.oauthSignedInLogin = mail.login;
    mail.oauthSignedInUntil
        = grant.refreshExpires.isValid() ? grant.refreshExpires.toString(Qt::ISODate) : QString();
    if (!store.save(snapshot, &error)) {
        m_prompter.showError(error);
        emit finished(1);
        return;
    }
    m_prompter.showMessage(tr("Вход выполнен: %1 (%2). Вход сохранён в настройках.")
                               .arg(mail.login, OAuthProvider::fromSettings(mail).title));
    emit finished(0);
}

bool CommandLineOAuth::storeRefreshToken(
    const QString &settingsPath, const QString &refreshToken, QString *error)
{
    SettingsStore store(settingsPath);
    SettingsSnapshot snapshot;
    if (!store.load(&snapshot, error))
        return false;
    snapshot.mail.oauthRefreshToken = refreshToken;
    return store.save(snapshot, error);
}
