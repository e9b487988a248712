// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthTestProvider.h"

#include "LoopbackScript.h"
#include "SmtpTestPeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>

#include <memory>

using namespace Qt::StringLiterals;

// Drives a provider process through its command line and a state folder. start() turns the options
// into arguments and keeps the port on which the addresses are built, so these are of use only
// between start() and stop(). obtainAccessToken() plays a whole client by itself, while
// openInBrowser() plays just the browser for a sign-in run elsewhere. What the provider issued is
// read back from files in the folder, and revokeAll() leaves its mark there too.
OAuthTestProvider::OAuthTestProvider() = default;

// The body runs before the members are destroyed, so the process is ended while its state folder
// still exists.
OAuthTestProvider::~OAuthTestProvider()
{
    stop();
}

bool OAuthTestProvider::start(const Options &options)
{
    stop();
    m_clientId = options.clientId;
    m_clientSecret = options.clientSecret;
    QStringList args { QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/oauth_provider.py"), u"--state-dir"_s,
        m_dir.path(), u"--client-id"_s, options.clientId, u"--client-secret"_s, options.clientSecret,
        u"--user"_s, options.user, u"--access-lifetime"_s, QString::number(options.accessLifetimeSeconds) };
    if (options.deny)
        args << u"--deny"_s;
    if (options.wrongState)
        args << u"--wrong-state"_s;
    if (options.rotateRefresh)
        args << u"--rotate-refresh"_s;
    m_port = LoopbackScript::start(m_process, args, u"The OAuth provider"_s, &m_error);
    return m_port != 0;
}

void OAuthTestProvider::stop()
{
    LoopbackScript::stop(m_process);
    m_port = 0;
}

QUrl OAuthTestProvider::authorizeUrl() const
{
    return QUrl(u"http://127.0.0.1:%1/authorize"_s.arg(m_port));
}

QUrl OAuthTestProvider::tokenUrl() const
{
    return QUrl(u"http://127.0.0.1:%1/token"_s.arg(m_port));
}

QUrl OAuthTestProvider::introspectionUrl() const
{
    return QUrl(u"http://127.0.0.1:%1/introspect"_s.arg(m_port));
}

QString OAuthTestProvider::obtainAccessToken(QString *error) const
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    QNetworkAccessManager client;
    auto finish = [](QNetworkReply *reply) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The state is checked first because a reply that has already finished does not emit the
        // signal again, and the spy would wait the full 20 seconds for nothing.
        if (!reply->isFinished() && !finished.wait(20000))
            reply->abort();
        return reply->isFinished();
    };
    // 23 characters three times make 69, within the 43 to 128 that PKCE allows, and letters and
    // hyphens are in its permitted set.
    const QByteArray verifier = QByteArray("tarnwick-test-verifier-").repeated(3);
    // S256 sends the hash as base64url without padding, so its 32 bytes become 43 characters. The
    // verifier itself goes out only with the token request below.
    const QByteArray challenge
        = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Nothing listens there: the code is read from the redirect, not followed.
    const QString redirect = u"http://127.0.0.1:9/callback"_s;
    QUrl authorize = authorizeUrl();
    QUrlQuery query;
    query.addQueryItem(u"client_id"_s, m_clientId);
    query.addQueryItem(u"redirect_uri"_s, redirect);
    query.addQueryItem(u"response_type"_s, u"code"_s);
    query.addQueryItem(u"code_challenge"_s, QString::fromLatin1(challenge));
    query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    query.addQueryItem(u"state"_s, u"test"_s);
    authorize.setQuery(query);
    QNetworkRequest consent(authorize);
    // Qt 6 follows such redirects by default; the reply would then no longer carry the Location
    // header that holds the code.
    consent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Declared after client, so the reply is destroyed before the manager, which is its parent. In
    // the other order it would be deleted twice.
    std::unique_ptr<QNetworkReply> answer(client.get(consent));
    if (!finish(answer.get()))
        return fail(u"no answer from %1"_s.arg(authorize.toString()));
    const QUrl back = answer->header(QNetworkRequest::LocationHeader).toUrl();
    const QString code = QUrlQuery(back).queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (code.isEmpty())
        return fail(u"no code in the redirect: %1"_s.arg(back.toString()));

    QByteArray form;
    const QList<QPair<QString, QString>> fields { { u"grant_type"_s, u"authorization_code"_s },
        { u"code"_s, code }, { u"redirect_uri"_s, redirect },
        { u"code_verifier"_s, QString::fromLatin1(verifier) }, { u"client_id"_s, m_clientId },
        { u"client_secret"_s, m_clientSecret } };
    // Values are percent-encoded because a code or secret may hold & or =, which would split the
    // form: a&b is sent as a%26b.
    for (const auto &[name, value] : fields)
        form += (form.isEmpty() ? "" : "&") + name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    QNetworkRequest exchange(tokenUrl());
    exchange.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    std::unique_ptr<QNetworkReply> token(client.post(exchange, form));
    if (!finish(token.get()))
        return fail(u"no answer from %1"_s.arg(tokenUrl().toString()));
    const QString accessToken
        = QJsonDocument::fromJson(token->readAll()).object().value(u"access_token"_s).toString();
    return accessToken.isEmpty() ? fail(u"no access token: %1"_s.arg(token->errorString())) : accessToken;
}

QString OAuthTestProvider::tokensFile() const
{
    return QDir(m_dir.path()).filePath(u"tokens"_s);
}

QStringList OAuthTestProvider::lines(const QString &name) const
{
    QFile file(QDir(m_dir.path()).filePath(name));
    // A file that is not there yet reads as an empty list, the same as one with no entries.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList OAuthTestProvider::issuedAccessTokens() const
{
    QStringList tokens;
    // The token is the first of the space-separated fields: "abc 1700 me" gives "abc".
    for (const QString &line : lines(u"tokens"_s))
        tokens << line.section(u' ', 0, 0);
    return tokens;
}

QStringList OAuthTestProvider::grants() const
{
    return lines(u"grants.log"_s);
}

void OAuthTestProvider::revokeAll()
{
    QFile file(QDir(m_dir.path()).filePath(u"revoked"_s));
    if (file.open(QIODevice::WriteOnly))
        file.write("revoked\n");
}

bool OAuthTestProvider::openInBrowser(const QUrl &url, QString *error)
{
    QNetworkAccessManager browser;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Shorter than the 25 seconds waited below, so a stalled transfer is normally ended by the
    // reply itself, with its own error text.
    request.setTransferTimeout(20000);
    QNetworkReply *reply = browser.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(25000)) {
        if (error)
            *error = u"the browser got no answer from %1"_s.arg(url.toString());
        reply->abort();
        delete reply;
        return false;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200;
    // After redirects reply->url() is the last address reached, so the message names the hop that
    // failed and not the starting one.
    if (!ok && error)
        *error = u"HTTP %1 at %2: %3"_s.arg(status).arg(reply->url().toString(), reply->errorString());
    delete reply;
    return ok;
}
