// SPDX-License-Identifier: GPL-3.0-or-later
#include "TokenKeeper.h"

#include "MailSettings.h"
#include "OAuthProvider.h"
#include "TokenResponse.h"

#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// A provider that says nothing of the lifetime gets the usual hour.
constexpr qint64 DefaultLifetimeMs = 60 * 60 * 1000;
// Qt counts the time in which no bytes move, not the whole request. Running out aborts the reply,
// which still finishes, so the waiting callers get their answer.
constexpr int RequestTimeoutMs = 60 * 1000;

} // namespace

TokenKeeper::TokenKeeper(const MailSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{ }

TokenKeeper::~TokenKeeper()
{
    // abort() emits finished(), so the handler connected in renew() still runs here, while the
    // members exist, and answers the callers that are waiting.
    if (m_reply)
        m_reply->abort();
}

QString TokenKeeper::windowSignInPlace()
{
    return tr("Сервис → Настройки → Войти…");
}

QString TokenKeeper::signInExpiredMessage(const QString &providerName, const QString &signInPlace)
{
    // Both values go in with one arg() call: chained calls would replace a "%2" that came with the
    // provider's name.
    return tr("Вход через %1 больше не действует — войдите заново (%2)").arg(providerName, signInPlace);
}

// A renewal under way is not cancelled and fills these fields again if it is granted.
// m_refusalPending is left alone, since it belongs to the next renewal and not to the token
// dropped here.
void TokenKeeper::reset()
{
    m_accessToken.fill(u'\0');
    m_accessToken.clear();
    m_source.clear();
    m_expires = {};
    m_renewedAfterRefusal = false;
}

bool TokenKeeper::tokenIsFresh() const
{
    if (m_accessToken.isEmpty() || m_source != m_settings.oauthRefreshToken)
        return false;
    // A token of 3600 s is renewed in its last 60 s; one of 90 s in its last 45 s, because min(60,
    // 90 / 2) = 45. Without the half, a token living under a minute would never count as fresh.
    const qint64 ahead = qMin(RenewAheadMs, m_lifetimeMs / 2);
    return QDateTime::currentDateTimeUtc().msecsTo(m_expires) > ahead;
}

// Queues the caller and makes sure that one answer is on its way: from a request already running,
// from the token at hand, or from a new renewal. done runs later from the event loop, through
// answerAll(), and is dropped if context has been destroyed by then.
void TokenKeeper::requestToken(QObject *context, std::function<void(const Answer &)> done)
{
    m_waiting.append({ context, std::move(done) });
    // The running request's handler answers the whole queue, this caller included. A second
    // request could send a refresh token that the first one is just having replaced.
    if (m_reply)
        return;
    if (tokenIsFresh()) {
        // Never from inside the caller's own call.
        QTimer::singleShot(0, this, [this] {
            // Checked again because reset(), changed settings or the passing of time can make the
            // token stale before the timer fires. Another timer may also have started a renewal or
            // emptied the queue already.
            if (tokenIsFresh())
                answerAll({ m_accessToken, {}, false });
            else if (!m_reply && !m_waiting.isEmpty())
                renew();
        });
        return;
    }
    // Several callers in one turn of the event loop each set a timer. The first to fire starts the
    // renewal; the others find m_reply set, or the queue empty if renew() answered without a
    // request.
    QTimer::singleShot(0, this, [this] {
        if (!m_reply && !m_waiting.isEmpty())
            renew();
    });
}

// Returns whether asking for a token again is worthwhile. Token A refused: it is dropped, the next
// renewal is marked, and the answer is true. That renewal brings token B, and if B is refused too
// the answer is false, which keeps a server that refuses every token from causing endless
// renewals.
bool TokenKeeper::tokenRefused(const QString &token)
{
    if (token.isEmpty())
        return false;
    // Renewed meanwhile (another connection was refused too): the newer one
    // has not been tried.
    if (token != m_accessToken)
        return true;
    if (m_renewedAfterRefusal)
        return false;
    reset();
    m_refusalPending = true;
    return true;
}

void TokenKeeper::renew()
{
    const OAuthProvider provider = OAuthProvider::fromSettings(m_settings);
    const QString name = provider.isValid() ? provider.nameInSentence() : m_settings.oauthProvider;
    // Without a usable provider or refresh token there is nothing to send, so the callers get the
    // same answer as after a revoked sign-in. signInRevoked is not emitted here.
    if (m_settings.oauthRefreshToken.isEmpty() || !provider.isValid()) {
        answerAll({ {}, signInExpiredMessage(name, m_signInPlace), true });
        return;
    }
    QUrlQuery form;
    const auto add = [&form](const QString &key, const QString &value) {
        // QUrlQuery expects encoded values and leaves "+" as it is, which a form decoder reads as
        // a space. Encoding first turns "a+b" into "a%2Bb", so that the value arrives unchanged.
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(u"grant_type"_s, u"refresh_token"_s);
    add(u"refresh_token"_s, m_settings.oauthRefreshToken);
    add(u"client_id"_s, m_settings.oauthClientId.trimmed());
    // An application registered without a secret sends no such field at all, rather than an empty
    // one.
    if (!m_settings.oauthClientSecret.trimmed().isEmpty())
        add(u"client_secret"_s, m_settings.oauthClientSecret.trimmed());
    QNetworkRequest request(provider.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(RequestTimeoutMs);
    QByteArray body = form.toString(QUrl::FullyEncoded).toLatin1();
    m_reply = m_network.post(request, body);
    body.fill('\0');
    // Kept for the handler, as the settings may hold another refresh token by the time the answer
    // comes. The access token must be tied to the one that was sent.
    const QString source = m_settings.oauthRefreshToken;
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, source] {
        reply->deleteLater();
        // Cleared before any callback runs: with it still set, a requestToken() made from a
        // callback would wait for a reply that has already finished.
        m_reply = nullptr;
        const TokenResponse response = TokenResponse::fromReply(reply);
        const OAuthProvider provider = OAuthProvider::fromSettings(m_settings);
        const QString title = provider.isValid() ? provider.title : m_settings.oauthProvider;
        // The mark is used up whatever the answer is, so a failed renewal does not pass it on to a
        // later one.
        const bool afterRefusal = std::exchange(m_refusalPending, false);
        if (response.kind == TokenResponse::Kind::Granted) {
            m_accessToken = response.accessToken;
            m_source = source;
            // The answer counts in seconds: 3600 becomes 3 600 000 ms. A missing lifetime arrives
            // as -1 and takes the default.
            m_lifetimeMs = response.expiresIn > 0 ? response.expiresIn * 1000 : DefaultLifetimeMs;
            m_expires = QDateTime::currentDateTimeUtc().addMSecs(m_lifetimeMs);
            m_renewedAfterRefusal = afterRefusal;
            // Once the new refresh token is stored, tokenIsFresh() compares with that one, so
            // m_source has to follow or the token just received would look stale. The signal goes
            // out before the callers are answered.
            if (!response.refreshToken.isEmpty() && response.refreshToken != source) {
                m_source = response.refreshToken;
                emit refreshTokenChanged(response.refreshToken);
            }
            answerAll({ m_accessToken, {}, false });
        } else if (response.refreshTokenRejected()) {
            reset();
            // Before the run hears of it, so that the sign-in's status is
            // right by the time the user reads the message.
            emit signInRevoked(source);
            const QString name = provider.isValid() ? provider.nameInSentence() : title;
            answerAll({ {}, signInExpiredMessage(name, m_signInPlace), true });
        } else if (response.clientRejected()) {
            // The refusal concerns the application and not the refresh token, so the access token
            // is dropped but signInRevoked is not emitted.
            reset();
            answerAll({ {},
                tr("Поставщик «%1» не принял приложение: проверьте «Идентификатор приложения» и «Секрет "
                   "приложения» в настройках и войдите заново (ответ поставщика: %2).")
                    .arg(title, response.providerText()),
                false });
        } else if (response.kind == TokenResponse::Kind::Refused) {
            answerAll({ {},
                tr("Поставщик «%1» не продлил вход: %2. Войдите заново (%3).")
                    .arg(title, response.providerText(), m_signInPlace),
                false });
        } else {
            answerAll({ {},
                tr("Не удалось продлить вход у поставщика «%1» (%2): %3. Проверьте подключение к сети и "
                   "запустите рассылку снова.")
                    .arg(title, provider.tokenUrl.host(), response.error),
                false });
        }
    });
}

void TokenKeeper::answerAll(const Answer &answer)
{
    // The queue is emptied before the first callback runs. A callback may call requestToken()
    // again, and its new entry must wait for an answer of its own instead of changing the list
    // being walked.
    for (const Waiter &waiter : std::exchange(m_waiting, {})) {
        if (waiter.context)
            waiter.done(answer);
    }
}
