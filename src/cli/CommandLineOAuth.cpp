// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineOAuth.h"

#include "MailSettings.h"
#include "OAuthProvider.h"
#include "Prompter.h"
#include "SettingsSnapshot.h"
#include "SettingsStore.h"

#include <QCommandLineParser>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Handles OAuth for a command-line run: merges the options into the mail settings, obtains a grant
// through the browser and stores it for later runs. apply() settles provider, client data and
// secret, and either accepts a stored sign-in or, when a new one is requested, checks only what
// that needs. signIn() must then get the settings apply() filled in; it keeps a copy with the
// settings path, which signedIn() needs once the grant arrives. Usage problems come back through
// return values and error texts, while the outcome of a sign-in is reported by finished(), 0 for
// success and 1 for failure.
CommandLineOAuth::CommandLineOAuth(Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
{
    // The address is shown before a browser is tried, so the sign-in can be completed by hand
    // where there is no desktop. The fully encoded form has no spaces or raw non-ASCII characters,
    // so it survives copying from a terminal.
    connect(&m_signIn, &OAuthSignIn::authorizationUrlReady, this, [this](const QUrl &url) {
        m_prompter.showMessage(tr("Откройте в браузере этот адрес, войдите и разрешите доступ (ответ ждём 5 "
                                  "минут):\n%1")
                                   .arg(url.toString(QUrl::FullyEncoded)));
        // A desktop session: its browser opens the address itself.
        if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            QProcess::startDetached(u"xdg-open"_s, { url.toString(QUrl::FullyEncoded) });
    });
    // Success does not emit finished() here: signedIn() does so after trying to save the grant.
    connect(&m_signIn, &OAuthSignIn::succeeded, this, &CommandLineOAuth::signedIn);
    connect(&m_signIn, &OAuthSignIn::failed, this, [this](const QString &message) {
        m_prompter.showError(message);
        emit finished(1);
    });
}

void CommandLineOAuth::addOptions(QCommandLineParser &parser)
{
    // A non-empty value name is what makes Qt expect a value after the option; sign-in is added
    // without one and so is a plain switch.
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
    value(u"oauth-client-secret-file"_s,
        tr("Файл с секретом приложения, если поставщик его требует (или переменная "
           "TARNWICK_OAUTH_CLIENT_SECRET); файл должен быть доступен только вам (chmod 600)."),
        tr("ФАЙЛ"));
    // Kept for old scripts only: a secret on the command line is seen by
    // every user of the machine, so it is no longer offered.
    QCommandLineOption inArguments(u"oauth-client-secret"_s, {}, tr("СЕКРЕТ"));
    inArguments.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(inArguments);
    value(u"oauth-authorize-url"_s, tr("Для custom: адрес авторизации."), tr("URL"));
    value(u"oauth-token-url"_s, tr("Для custom: адрес получения ключа."), tr("URL"));
    value(u"oauth-scope"_s, tr("Для custom: область доступа (scope) для SMTP."), tr("SCOPE"));
}

bool CommandLineOAuth::readSecretFile(const QString &path, QString *secret, QString *error)
{
    // Any file will do, a pipe too (--oauth-client-secret-file <(pass show ...)).
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Не удалось прочитать файл секрета «%1»: %2. Проверьте путь и права на файл.")
                     .arg(path, file.errorString());
        return false;
    }
    // Others may read a regular file whose mode lets them: said, not refused,
    // as secrets mounted by containers are often readable by all and the
    // owner may share them on purpose.
    struct stat status = {};
    // The mode is taken from the open handle, not the path, so it belongs to the very file being
    // read. A pipe fails S_ISREG and gives no warning. Mode 0640 warns because of the group bit,
    // 0600 does not.
    if (::fstat(file.handle(), &status) == 0 && S_ISREG(status.st_mode)
        && (status.st_mode & (S_IRGRP | S_IROTH)))
        m_prompter.showMessage(tr("Внимание: файл секрета «%1» могут читать и другие пользователи этого "
                                  "компьютера. Закройте его для них: chmod 600 \"%1\".")
                                   .arg(path));
    // A secret is one short line; a bound keeps /dev/zero from filling memory.
    constexpr qsizetype MaxBytes = 64 * 1024;
    QByteArray bytes;
    // The size is tested before each read of up to 4096 bytes, so the buffer never exceeds 65536 +
    // 4096 = 69632 bytes, however much the source offers.
    while (bytes.size() <= MaxBytes) {
        const QByteArray chunk = file.read(4096);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    // Exactly 65536 bytes still pass; one more is refused.
    if (bytes.size() > MaxBytes) {
        *error = tr("Файл секрета «%1» больше 64 КБ: оставьте в нём только секрет приложения.").arg(path);
        return false;
    }
    // The line end an editor or echo leaves is not part of the secret.
    const QString text = QString::fromUtf8(bytes).trimmed();
    // Trimming came first, so a file of nothing but spaces and line ends counts as empty too.
    if (text.isEmpty()) {
        *error = tr("Файл секрета «%1» пуст: запишите в него секрет приложения.").arg(path);
        return false;
    }
    // Only a line break inside the text is left to find here: "abc\n" has become "abc" and passes,
    // "abc\ndef" is refused.
    if (text.contains(u'\n') || text.contains(u'\r')) {
        *error = tr("В файле секрета «%1» больше одной строки: оставьте в нём только секрет приложения.")
                     .arg(path);
        return false;
    }
    *secret = text;
    // The output is written only on this path, so a refused file leaves the caller's secret as it
    // was.
    return true;
}

bool CommandLineOAuth::signInRequested(const QCommandLineParser &parser)
{
    return parser.isSet(u"sign-in"_s);
}

// Lays the given options over the settings and leaves the rest untouched. The provider comes first
// because changing it clears the client ID and secret, which the later options may set again. Any
// result but Ok comes with an error text, and the settings may by then be partly changed.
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
        // Naming a provider also switches OAuth on; without --oauth the settings decide.
        settings->useOAuth = true;
        settings->oauthProvider = provider.id;
        // The provider's server unless --host says otherwise.
        if (!provider.isCustom() && !parser.isSet(u"host"_s)) {
            // Port and security follow the provider only together with its host. With --host
            // given, all three keep the values already in the settings.
            settings->smtpHost = provider.smtpHost;
            if (!parser.isSet(u"port"_s))
                settings->smtpPort = provider.smtpPort;
            if (!parser.isSet(u"security"_s))
                settings->security = provider.security;
        }
    }
    if (parser.isSet(u"oauth-client-id"_s))
        settings->oauthClientId = parser.value(u"oauth-client-id"_s);
    const bool secretInArguments = parser.isSet(u"oauth-client-secret"_s);
    const bool secretFile = parser.isSet(u"oauth-client-secret-file"_s);
    // The two options exclude each other, but the environment variable may be set alongside
    // either: it is consulted only when both are absent.
    if (secretInArguments && secretFile) {
        *error
            = tr("Укажите секрет приложения одним способом: --oauth-client-secret-file ФАЙЛ или переменная "
                 "TARNWICK_OAUTH_CLIENT_SECRET.");
        return Applied::UsageError;
    }
    if (secretFile) {
        if (!readSecretFile(parser.value(u"oauth-client-secret-file"_s), &settings->oauthClientSecret, error))
            return Applied::UsageError;
    } else if (secretInArguments) {
        m_prompter.showMessage(tr(
            "Внимание: секрет приложения в командной строке (--oauth-client-secret) видят все пользователи "
            "этого компьютера, например в выводе ps. Передайте его файлом, доступным только вам: "
            "--oauth-client-secret-file ФАЙЛ, или переменной окружения TARNWICK_OAUTH_CLIENT_SECRET. "
            "Опция --oauth-client-secret устарела."));
        settings->oauthClientSecret = parser.value(u"oauth-client-secret"_s);
    } else if (qEnvironmentVariableIsSet("TARNWICK_OAUTH_CLIENT_SECRET")) {
        settings->oauthClientSecret = qEnvironmentVariable("TARNWICK_OAUTH_CLIENT_SECRET");
    }
    if (parser.isSet(u"oauth-authorize-url"_s))
        settings->oauthAuthorizeUrl = parser.value(u"oauth-authorize-url"_s);
    if (parser.isSet(u"oauth-token-url"_s))
        settings->oauthTokenUrl = parser.value(u"oauth-token-url"_s);
    if (parser.isSet(u"oauth-scope"_s))
        settings->oauthScope = parser.value(u"oauth-scope"_s);

    // A requested sign-in returns before the stored one is examined, since it is about to replace
    // it. It needs only a known provider and a mailbox.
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
        // Drops the token so that one issued for another mailbox or provider cannot be used with
        // these settings.
        settings->oauthRefreshToken.clear();
        *error
            = tr("Вход через %1 для «%2» не выполнен: сначала выполните tarnwick-send --sign-in --oauth %3 "
                 "--login %2 (с теми же --oauth-client-id и секретом).")
                  .arg(OAuthProvider::fromSettings(*settings).nameInSentence(), settings->login.trimmed(),
                      settings->oauthProvider);
        return Applied::NotSignedIn;
    }
    settings->oauthRefreshToken = saved.oauthRefreshToken;
    return Applied::Ok;
}

void CommandLineOAuth::signIn(const MailSettings &settings, const QString &settingsPath)
{
    // The copy must be in place before start(), because signedIn() dereferences it when the grant
    // arrives, by which time the caller's settings may be gone.
    m_settings = std::make_unique<MailSettings>(settings);
    m_settingsPath = settingsPath;
    m_signIn.start(OAuthProvider::fromSettings(settings), settings.oauthClientId, settings.oauthClientSecret,
        settings.login);
}

void CommandLineOAuth::signedIn(const OAuthSignIn::Grant &grant)
{
    // Loads the stored settings afresh and changes only the sign-in fields, so the other settings
    // are written back as loaded. A host, port or security chosen for this run is not saved. If
    // loading fails, nothing is written.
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
    // Provider and mailbox are recorded next to the token because apply() compares them before
    // reusing it in a later run.
    mail.oauthSignedInProvider = chosen.oauthProvider;
    mail.oauthSignedInLogin = mail.login;
    // An empty string stands for a grant that came without an expiry time.
    mail.oauthSignedInUntil
        = grant.refreshExpires.isValid() ? grant.refreshExpires.toString(Qt::ISODate) : QString();
    // Success is announced only after the save, so finished(0) means the sign-in was stored.
    if (!store.save(snapshot, &error)) {
        m_prompter.showError(error);
        emit finished(1);
        return;
    }
    m_prompter.showMessage(tr("Вход выполнен: %1 (%2). Вход сохранён в настройках.")
                               .arg(mail.login, OAuthProvider::fromSettings(mail).title));
    emit finished(0);
}
