// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

typedef struct ssl_session_st SSL_SESSION;

// TLS sessions the servers of a run have handed out, so that the next
// connection to one of them resumes a session instead of paying a full
// handshake. libcurl's own session cache (its share interface) misses every
// STARTTLS connection of libcurl 7.88: it files a session under "smtps" once
// the connection is upgraded and looks it up under "smtp" next time.
//
// A session is offered once while the server has handed out others, as
// TLS 1.3 asks of its tickets. The last one of a server is offered again
// (a copy, since OpenSSL marks a ticket a connection used as spent): Postfix,
// for one, hands out a new ticket only after a full handshake, so that every
// other connection would pay one. All the connections of a run are the same
// sender talking to the same server, so a ticket seen twice tells the server
// nothing it does not know.
//
// A resumed session skips the handshake's certificate checks: its user must
// check the certificate the session carries (see SmtpClient).
class TlsSessionCache
{
public:
    // Sessions kept per server at most; the oldest goes first.
    static constexpr int kSessionsPerServer = 4;

    TlsSessionCache() = default;
    ~TlsSessionCache();
    Q_DISABLE_COPY_MOVE(TlsSessionCache)

    // Takes over the caller's reference.
    void store(const QByteArray &key, SSL_SESSION *session);
    // The newest session for key, with a reference for the caller: taken
    // out of the cache, or a copy of the last one; nullptr when there is none.
    SSL_SESSION *take(const QByteArray &key);

private:
    QHash<QByteArray, QList<SSL_SESSION *>> m_sessions;
};
