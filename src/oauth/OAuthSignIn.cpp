// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthSignIn.h"

#include "LoopbackReplyHandler.h"
#include "Pkce.h"
#include "TokenResponse.h"

#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {

using Stage = QAbstractOAuth::Stage;

// 128 bits from the system's source; Qt 6.4 makes its own state from a
// clock-seeded generator.
QString randomState()
{
    // Four 32-bit words are 16 bytes, which give 22 characters once the two "=" are left off. The
    // URL-safe alphabet has no "+" or "/", so the state needs no escaping in a query.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void replace(QMultiMap<QString, QVariant> *parameters, const QString &key, const QVariant &value)
{
    // insert() on a QMultiMap adds a second entry beside an existing one, so the old value has to
    // go first or the parameter would be sent twice.
    parameters->remove(key);
    parameters->insert(key, value);
}

} // namespace

OAuthSignIn::OAuthSignIn(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The limit is shown in whole minutes, rounded down but at least 1: 300000 ms reads as 5
        // and 30000 ms as 1.
        fail(tr("Ответ от поставщика «%1» не пришёл за %2 мин: вход не выполнен. Откройте адрес входа в "
                "браузере на этом компьютере, разрешите доступ и нажмите «Войти…» снова.")
                 .arg(m_provider.title)
                 .arg(qMax(1, m_timeLimitMs / 60000)));
    });
}

OAuthSignIn::~OAuthSignIn()
{
    // cancel() emits nothing, so no receiver hears from a half-destroyed object.
    cancel();
}

QUrl OAuthSignIn::redirectUrl() const
{
    // The handler exists only from start() to finish(); outside a sign-in the address is empty.
    return m_handler ? QUrl(m_handler->callback()) : QUrl();
}

void OAuthSignIn::start(const OAuthProvider &provider, const QString &clientId, const QString &clientSecret,
    const QString &loginHint)
{
    // Also leaves m_flow and m_handler null, so the new pair created below replaces nothing that
    // is still listening.
    cancel();
    m_provider = provider;
    m_clientId = clientId.trimmed();
    // Set before the checks, because fail() does nothing while the sign-in is inactive and their
    // messages would be lost.
    m_active = true;
    // Failures found here are told from the event loop, like every other end.
    const auto failLater
        = [this](const QString &message) { QTimer::singleShot(0, this, [this, message] { fail(message); }); };
    if (m_clientId.isEmpty()) {
        failLater(tr(
            "Не указан идентификатор приложения: зарегистрируйте приложение у поставщика «%1» (см. README) "
            "и впишите его идентификатор в «Идентификатор приложения».")
                      .arg(provider.title));
        return;
    }
    // https, or plain http to this machine's own loopback (a local test provider).
    const auto badUrl = [](const QUrl &url) {
        return !url.isValid() || (url.scheme() != u"https"_s && url.host() != u"127.0.0.1"_s);
    };
    if (badUrl(provider.authorizeUrl) || badUrl(provider.tokenUrl)) {
        failLater(tr(
            "Адреса входа поставщика не заданы или не начинаются с https://: проверьте «Адрес авторизации» и "
            "«Адрес получения ключа»."));
        return;
    }

    // Checked before the cast to quint16 below, which would turn 65536 into 0 and so ask the
    // system for an arbitrary port instead of the registered one.
    if (provider.exactRedirect && (provider.redirectPort < 1 || provider.redirectPort > 65535)) {
        failLater(tr("Порт для ответа поставщика «%1» должен быть числом от 1 до 65535: исправьте «Порт для "
                     "ответа» в настройках и впишите тот же адрес возврата в регистрацию приложения.")
                      .arg(provider.title));
        return;
    }
    m_handler = new LoopbackReplyHandler(quint16(provider.exactRedirect ? provider.redirectPort : 0), this);
    // The constructor already tried to listen and reports nothing itself. The failed handler stays
    // in m_handler until fail() reaches finish(), which disposes of it.
    if (!m_handler->isListening()) {
        if (provider.exactRedirect) {
            failLater(tr("Не удалось открыть адрес %1 для ответа поставщика: порт %2 занят другой программой "
                         "или закрыт брандмауэром. Закройте ту программу и повторите вход, или выберите "
                         "другой «Порт для ответа» и впишите новый адрес возврата в регистрацию приложения "
                         "у поставщика «%3».")
                          .arg(provider.redirectUrl().toString())
                          .arg(provider.redirectPort)
                          .arg(provider.title));
        } else {
            failLater(
                tr("Не удалось открыть адрес 127.0.0.1 для ответа поставщика. Проверьте, не запрещает ли это "
                   "брандмауэр, и повторите вход."));
        }
        return;
    }
    m_flow = new QOAuth2AuthorizationCodeFlow(&m_network, this);
    m_flow->setReplyHandler(m_handler);
    m_flow->setAuthorizationUrl(provider.authorizeUrl);
    m_flow->setAccessTokenUrl(provider.tokenUrl);
    m_flow->setClientIdentifier(m_clientId);
    m_flow->setClientIdentifierSharedKey(clientSecret.trimmed());
    m_flow->setScope(provider.scope);
    // Kept in m_state as well as in the flow, since callbackReceived() compares the browser's
    // answer with it.
    m_state = randomState();
    m_flow->setState(m_state);
    const Pkce pkce = Pkce::generate();
    m_verifier = pkce.verifier;
    // Copies for the function below, which the flow calls after start() has returned and its
    // reference arguments may be gone.
    const QList<QPair<QString, QString>> extra = provider.extraAuthorizeParameters;
    const QString hint = loginHint.trimmed();
    const QString secret = clientSecret.trimmed();
    // The flow calls this before each request it builds. The authorization request carries only
    // the hash of the verifier; the token request later carries the verifier itself, which lets
    // the provider tie the two together.
    m_flow->setModifyParametersFunction([this, challenge = pkce.challenge, extra, hint, secret](
                                            Stage stage, QMultiMap<QString, QVariant> *parameters) {
        if (stage == Stage::RequestingAuthorization) {
            replace(parameters, u"code_challenge"_s, QString::fromLatin1(challenge));
            replace(parameters, u"code_challenge_method"_s, u"S256"_s);
            for (const auto &[key, value] : extra)
                replace(parameters, key, value);
            if (!hint.isEmpty())
                replace(parameters, u"login_hint"_s, hint);
        } else if (stage == Stage::RequestingAccessToken) {
            // Read from the member at the time of the call, so finish() must not wipe the verifier
            // before the token request is built.
            replace(parameters, u"code_verifier"_s, QString::fromLatin1(m_verifier));
            // Qt 6.4 encodes the code a second time (a "/" goes out as
            // "%252F") and the secret not at all; both go out encoded once.
            const QString code = QUrl::fromPercentEncoding(parameters->value(u"code"_s).toString().toUtf8());
            // Decoding a value that is already plain changes nothing as long as it holds no
            // percent sequence, so "4/ab" and "4%2Fab" both leave as "4%2Fab".
            replace(parameters, u"code"_s,
                QString::fromLatin1(QUrl::toPercentEncoding(QUrl::fromPercentEncoding(code.toUtf8()))));
            if (!secret.isEmpty())
                replace(parameters, u"client_secret"_s, QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        }
    });
    // Connected before grant(): this check sees each answer before the flow does.
    connect(m_flow, &QAbstractOAuth2::authorizationCallbackReceived, this, &OAuthSignIn::callbackReceived);
    connect(m_handler, &LoopbackReplyHandler::tokenRequestFailed, this, &OAuthSignIn::tokenRequestFailed);
    connect(m_flow, &QAbstractOAuth::granted, this, &OAuthSignIn::granted);
    connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this, &OAuthSignIn::authorizationUrlReady);
    // Runs until finish(), so the limit covers the user's time in the browser and the token
    // exchange together. It starts, like the connections above, before grant(), which leads to
    // authorizationUrlReady().
    m_timer.start(m_timeLimitMs);
    m_flow->grant();
}

void OAuthSignIn::cancel()
{
    // Without the flag a repeated cancel() would run the cleanup again; clearing it also silences
    // a failure still queued by start().
    if (m_active) {
        m_active = false;
        finish();
    }
}

// Looks at each request that reaches the loopback address. Strays are ignored, a wrong state or a
// refusal ends the sign-in, and an answer with a code passes through untouched for the flow to
// exchange.
void OAuthSignIn::callbackReceived(const QVariantMap &data)
{
    if (!m_active)
        return;
    const QString error = data.value(u"error"_s).toString().trimmed();
    // A browser also asks the loopback for an icon; that is no answer.
    if (error.isEmpty() && !data.contains(u"code"_s))
        return;
    // Compared before the error is acted on, so a refusal must carry the right state too; a
    // missing state counts as a mismatch.
    if (data.value(u"state"_s).toString() != m_state) {
        fail(tr(
            "Ответ на вход отклонён: он не относится к этому входу (не совпал параметр state). Так бывает, "
            "если открыта старая страница входа или ответ подделан. Нажмите «Войти…» снова."));
        return;
    }
    if (error == u"access_denied"_s) {
        fail(
            tr("Вход отменён: доступ к почте у поставщика «%1» не разрешён. Чтобы отправлять письма, нажмите "
               "«Войти…» снова и разрешите доступ.")
                .arg(m_provider.title));
        return;
    }
    // The listener hands the values over still form-encoded ("+" for a blank).
    const auto decoded = [&data](const QString &key) {
        // Cut to 300 characters before decoding, which bounds what can end up in the message. "+"
        // is replaced first so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
        QString value = data.value(key).toString().left(300);
        value.replace(u'+', u' ');
        return QUrl::fromPercentEncoding(value.toUtf8()).simplified();
    };
    TokenResponse refusal;
    refusal.kind = TokenResponse::Kind::Refused;
    refusal.error = decoded(u"error"_s);
    refusal.errorDescription = decoded(u"error_description"_s);
    if (!error.isEmpty())
        tokenRequestFailed(refusal);
}

// Serves both the token endpoint's failures, through the handler's signal, and refusals in the
// browser's answer, through callbackReceived(). A rejected application is tested first so that it
// gets the text naming the settings to check; what is neither that nor a refusal is reported as a
// failed request with the host's name.
void OAuthSignIn::tokenRequestFailed(const TokenResponse &response)
{
    if (!m_active)
        return;
    if (response.clientRejected()) {
        fail(tr("Поставщик «%1» не принял приложение с идентификатором «%2»: проверьте «Идентификатор "
                "приложения»%3 и адрес возврата в регистрации приложения (ответ поставщика: %4).")
                 .arg(m_provider.title, m_clientId,
                     m_provider.needsSecret ? tr(" и «Секрет приложения»") : QString(),
                     response.providerText()));
    } else if (response.kind == TokenResponse::Kind::Refused) {
        fail(tr("Поставщик «%1» отказал во входе: %2. Проверьте настройки входа и нажмите «Войти…» снова.")
                 .arg(m_provider.title, response.providerText()));
    } else {
        fail(tr("Не удалось получить ключ доступа у поставщика «%1» (%2): %3. Проверьте подключение к сети и "
                "нажмите «Войти…» снова.")
                 .arg(m_provider.title, m_provider.tokenUrl.host(), response.error));
    }
}

void OAuthSignIn::granted()
{
    if (!m_active)
        return;
    Grant grant;
    grant.accessToken = m_flow->token();
    grant.refreshToken = m_flow->refreshToken();
    grant.accessExpires = m_flow->expirationAt();
    bool ok = false;
    // Going through a string accepts the lifetime as a number or as text. When it is absent, ok is
    // false and refreshExpires stays invalid; 3600 puts it one hour from now, in UTC.
    const qint64 refreshSeconds
        = m_flow->extraTokens().value(u"refresh_token_expires_in"_s).toString().toLongLong(&ok);
    if (ok && refreshSeconds > 0)
        grant.refreshExpires = QDateTime::currentDateTimeUtc().addSecs(refreshSeconds);
    // Must come while m_active is still set, or fail() would return without a signal.
    if (grant.refreshToken.isEmpty()) {
        fail(tr(
            "Поставщик «%1» разрешил вход, но не выдал ключ для продления входа (refresh token), без "
            "которого отправлять письма можно лишь час. Проверьте область доступа (scope) и нажмите «Войти…» "
            "снова.")
                 .arg(m_provider.title));
        return;
    }
    // Everything is torn down before the signal, so a slot may call start() again at once. The
    // tokens were copied into grant and outlive the flow.
    m_active = false;
    finish();
    emit succeeded(grant);
}

// The common way out for every failure. Whichever end comes first clears m_active, so a later one,
// such as a queued failure after cancel(), emits nothing.
void OAuthSignIn::fail(const QString &message)
{
    if (!m_active)
        return;
    m_active = false;
    finish();
    emit failed(message);
}

void OAuthSignIn::finish()
{
    m_timer.stop();
    // Zeroed first because clear() alone would release the buffer with the verifier still in it.
    m_verifier.fill('\0');
    m_verifier.clear();
    m_state.clear();
    // These may be the senders of the signal being handled: they go once
    // control is back in the event loop.
    if (m_flow) {
        // Deletion comes later, so the connections are cut now; a late signal from the old flow
        // cannot reach the next sign-in.
        m_flow->disconnect(this);
        m_flow->deleteLater();
        m_flow = nullptr;
    }
    if (m_handler) {
        m_handler->disconnect(this);
        // Closed now instead of on deletion, which frees a fixed port in time for a start() that
        // follows directly.
        m_handler->close();
        m_handler->deleteLater();
        m_handler = nullptr;
    }
}
