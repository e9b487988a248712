// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackReplyHandler.h"

#include <QHostAddress>
#include <QNetworkReply>

// Sets the page the browser shows after the redirect, and sorts the token endpoint's answers into
// two signals: tokensReceived with the values for a grant, tokenRequestFailed with the parsed
// response for anything else.
LoopbackReplyHandler::LoopbackReplyHandler(quint16 port, QObject *parent)
    : QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, port, parent)
{
    setCallbackText(tr("Tarnwick получил ответ. Закройте эту страницу и вернитесь в программу."));
}

void LoopbackReplyHandler::networkReplyFinished(QNetworkReply *reply)
{
    const TokenResponse response = TokenResponse::fromReply(reply);
    if (response.kind == TokenResponse::Kind::Granted)
        emit tokensReceived(response.values);
    else
        emit tokenRequestFailed(response);
}
