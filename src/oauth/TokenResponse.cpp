// SPDX-License-Identifier: GPL-3.0-or-later
#include "TokenResponse.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// A provider's words go into messages as one short plain line.
QString printable(const QString &text)
{
    // Cut first, then each control character becomes one space: "a\r\nb" turns into "a" and "b"
    // with two spaces between them.
    QString line = text.left(300);
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return line.trimmed();
}

// Going through a string accepts both the JSON number 3600 and the text "3600", which is all a
// form body can give. Zero, negative and unreadable values become -1.
qint64 seconds(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toString().toLongLong(&ok);
    return ok && number > 0 ? number : -1;
}

} // namespace

TokenResponse TokenResponse::fromReply(QNetworkReply *reply)
{
    // Without an HTTP answer the attribute is missing and toInt() gives 0, which parse() takes as
    // "no answer".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    TokenResponse response
        = parse(status, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll());
    // parse() leaves the error empty just for status 0; there the network layer's own text says
    // what went wrong.
    if (response.kind == Kind::Unreachable && response.error.isEmpty())
        response.error = printable(reply->errorString());
    return response;
}

TokenResponse TokenResponse::parse(int httpStatus, const QByteArray &contentType, const QByteArray &body)
{
    TokenResponse response;
    QVariantMap values;
    // Compared by prefix, since the header may go on with "; charset=utf-8".
    if (contentType.startsWith("application/x-www-form-urlencoded") || contentType.startsWith("text/plain")) {
        const QUrlQuery query(QString::fromUtf8(body));
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            values.insert(key, value);
    }
    if (values.isEmpty()) {
        // JSON is what RFC 6749 asks for; some providers send it as text/html.
        const QJsonDocument document = QJsonDocument::fromJson(body);
        if (document.isObject())
            values = document.object().toVariantMap();
    }
    response.values = values;
    // An error field counts as a refusal even with status 200. With a 5xx status it does not: a
    // server in trouble must not end the user's sign-in, so a 503 goes on to the check below and
    // becomes "HTTP 503".
    if (values.contains(u"error"_s) && httpStatus < 500) {
        response.kind = Kind::Refused;
        response.error = printable(values.value(u"error"_s).toString());
        response.errorDescription = printable(values.value(u"error_description"_s).toString());
        return response;
    }
    response.accessToken = values.value(u"access_token"_s).toString();
    // Granted needs a status from 1 to 399 and a token that is not empty. A 404 without an error
    // field gives "HTTP 404", a 200 without a token gets the text below, and status 0 leaves the
    // error for fromReply() to fill.
    if (httpStatus == 0 || httpStatus >= 400 || response.accessToken.isEmpty()) {
        response.kind = Kind::Unreachable;
        response.accessToken.clear();
        if (httpStatus >= 400)
            response.error = u"HTTP %1"_s.arg(httpStatus);
        else if (httpStatus != 0)
            response.error = QCoreApplication::translate("TokenResponse", "в ответе нет ключа доступа");
        return response;
    }
    response.kind = Kind::Granted;
    // Empty when the provider did not replace the refresh token; the one in use then stays valid
    // for the keeper.
    response.refreshToken = values.value(u"refresh_token"_s).toString();
    response.expiresIn = seconds(values.value(u"expires_in"_s));
    response.refreshExpiresIn = seconds(values.value(u"refresh_token_expires_in"_s));
    return response;
}

bool TokenResponse::clientRejected() const
{
    // The kind is checked too, because error also holds the description of an unreachable
    // provider.
    return kind == Kind::Refused && (error == u"invalid_client"_s || error == u"unauthorized_client"_s);
}

QString TokenResponse::providerText() const
{
    if (errorDescription.isEmpty())
        return error;
    return error + u": "_s + errorDescription;
}
