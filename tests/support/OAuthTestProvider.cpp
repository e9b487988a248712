// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthTestProvider.h"

#include "LoopbackScript.h"
#include "SmtpTestPeer.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

OAuthTestProvider::OAuthTestProvider() = default;

OAuthTestProvider::~OAuthTestProvider()
{
    stop();
}

bool OAuthTestProvider::start(const Options &options)
{
    stop();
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

QString OAuthTestProvider::tokensFile() const
{
    return QDir(m_dir.path()).filePath(u"tokens"_s);
}

QStringList OAuthTestProvider::lines(const QString &name) const
{
    QFile file(QDir(m_dir.path()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList OAuthTestProvider::issuedAccessTokens() const
{
    QStringList tokens;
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
    if (!ok && error)
        *error = u"HTTP %1 at %2: %3"_s.arg(status).arg(reply->url().toString(), reply->errorString());
    delete reply;
    return ok;
}
