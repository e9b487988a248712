// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsSessionCache.h"

#include <openssl/ssl.h>

TlsSessionCache::~TlsSessionCache()
{
    for (const QList<SSL_SESSION *> &sessions : std::as_const(m_sessions)) {
        for (SSL_SESSION *session : sessions)
            SSL_SESSION_free(session);
    }
}

void TlsSessionCache::store(const QByteArray &key, SSL_SESSION *session)
{
    QList<SSL_SESSION *> &sessions = m_sessions[key];
    sessions.append(session);
    while (sessions.size() > kSessionsPerServer)
        SSL_SESSION_free(sessions.takeFirst());
}

SSL_SESSION *TlsSessionCache::take(const QByteArray &key)
{
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end() || found->isEmpty())
        return nullptr;
    if (found->size() > 1)
        return found->takeLast();
    // The last one stays for the next connection: the copy offered is the
    // one the connection spends.
    return SSL_SESSION_dup(found->constLast());
}
