// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>

typedef struct ssl_session_st SSL_SESSION;

// The latest TLS session of each server a run has talked to, so that the
// next connection to it resumes the session instead of paying a full
// handshake. libcurl's own session cache (its share interface) misses every
// STARTTLS connection of libcurl 7.88: it files a session under "smtps" once
// the connection is upgraded and looks it up under "smtp" next time.
//
// A resumed session skips the handshake's certificate checks: its user must
// check the certificate the session carries (see SmtpClient).
class TlsSessionCache
{
public:
    TlsSessionCache() = default;
    ~TlsSessionCache();
    Q_DISABLE_COPY_MOVE(TlsSessionCache)

    // Takes over the caller's reference; replaces what key had.
    void store(const QByteArray &key, SSL_SESSION *session);
    // The session for key, owned by the cache; nullptr when there is none.
    SSL_SESSION *find(const QByteArray &key) const { return m_sessions.value(key); }
    void remove(const QByteArray &key);

private:
    QHash<QByteArray, SSL_SESSION *> m_sessions;
};
