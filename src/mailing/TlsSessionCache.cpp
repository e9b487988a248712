// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsSessionCache.h"

#include <openssl/ssl.h>

TlsSessionCache::~TlsSessionCache()
{
    for (SSL_SESSION *session : std::as_const(m_sessions))
        SSL_SESSION_free(session);
}

void TlsSessionCache::store(const QByteArray &key, SSL_SESSION *session)
{
    SSL_SESSION *&slot = m_sessions[key];
    if (slot && slot != session)
        SSL_SESSION_free(slot);
    slot = session;
}

void TlsSessionCache::remove(const QByteArray &key)
{
    if (SSL_SESSION *session = m_sessions.take(key))
        SSL_SESSION_free(session);
}
