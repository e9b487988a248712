// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TokenResponse.h"

#include <QOAuthHttpServerReplyHandler>

// The loopback listener of a sign-in: Qt's HTTP reply handler on 127.0.0.1,
// which also reads the token endpoint's answers. Qt 6.4's handler drops a
// refusal with a warning and no signal; this one hands it on, with the
// provider's words, so the sign-in can say what went wrong.
class LoopbackReplyHandler : public QOAuthHttpServerReplyHandler
{
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at port, or at a port the system picks for 0.
    explicit LoopbackReplyHandler(quint16 port = 0, QObject *parent = nullptr);

    void networkReplyFinished(QNetworkReply *reply) override;

signals:
    void tokenRequestFailed(const TokenResponse &response);
};
