// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionSecurity.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

// What the SMTP client saw of a delivery besides the conversation itself:
// why it stopped, what the socket and the TLS handshake said, and how far
// the letter got. SmtpOutcome tells the delivery's outcome from it.
struct SmtpEnding
{
    // Why the client itself ended the delivery.
    enum class Stop {
        No,
        Cancelled,
        ConnectBound,
        ReplyBound,
        Stalled,
        LookupFailed,
        ConnectFailed,
        PinMismatch
    };
    Stop stop = Stop::No;
    // The socket failed after the TCP connection was up, with this error.
    bool socketFailed = false;
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    bool implicitTls = false;
    bool tcpUp = false;
    // Implicit TLS only: the handshake is done.
    bool tlsUp = false;
    // The server's certificate and what the handshake held against it.
    QSslCertificate peer;
    QList<QSslError> sslErrors;
    bool pinned = false;
    // The whole letter and its closing "." were out; the server answered it.
    bool letterOut = false;
    bool letterAnswered = false;
    // A cached attachment body could not be read while the letter went out.
    bool readFailed = false;

    // The delivery's settings, for the texts.
    QString host;
    int port = 0;
    ConnectionSecurity security = ConnectionSecurity::Auto;
    bool bearer = false;
    int boundMs = 0;
    int connectBoundMs = 0;
    qint64 size = 0;
    // The envelope's addresses that need SMTPUTF8.
    QStringList smtpUtf8Addresses;
};
