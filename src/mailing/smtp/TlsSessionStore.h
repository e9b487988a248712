// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>

// The TLS session tickets the servers of a run handed out, one per server and
// trust setting, so the next connection to the same server resumes its
// session instead of a full handshake. A ticket is kept until a newer one
// comes: servers that hand out a ticket only after a full handshake still get
// every later connection resumed. Keys hold the trust setting (the pin, the
// extra authorities): a session is offered only to a connection that would
// have trusted the certificate it was made with. Event-loop thread only.
class TlsSessionStore
{
public:
    QByteArray ticket(const QByteArray &key) const { return m_tickets.value(key); }
    void store(const QByteArray &key, const QByteArray &ticket)
    {
        if (!ticket.isEmpty())
            m_tickets.insert(key, ticket);
    }

private:
    QHash<QByteArray, QByteArray> m_tickets;
};
