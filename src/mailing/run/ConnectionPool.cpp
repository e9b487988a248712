// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionPool.h"

#include <algorithm>

// Spreads a run's letters over several deliveries and passes on what each one reports. prepare()
// sets how many connections the run may use, idle() finds a free one, and start() sends through
// it, optionally after reserve() has held it. The busy flag gates the signals: whatever a delivery
// reports while its connection is not busy is dropped. Connections stay in the list until the pool
// goes, so shrinking only lowers m_size.
ConnectionPool::ConnectionPool(Delivery &first, QObject *parent)
    : QObject(parent)
{
    add(first);
}

ConnectionPool::~ConnectionPool()
{
    // A delivery may outlive the run: it should not go on for nobody.
    for (const std::unique_ptr<Connection> &connection : m_connections) {
        if (connection->busy)
            connection->delivery->cancel();
    }
}

ConnectionPool::Connection &ConnectionPool::add(Delivery &delivery)
{
    // Held by pointer so that a connection's address survives growth of the vector; the lambdas
    // below capture it.
    m_connections.push_back(std::make_unique<Connection>());
    Connection *connection = m_connections.back().get();
    connection->delivery = &delivery;
    connect(&delivery, &Delivery::statusLine, this, [this, connection](const QString &line) {
        if (connection->busy)
            emit statusLine(connection, line);
    });
    connect(&delivery, &Delivery::letterEnding, this, [this, connection] {
        if (connection->busy)
            emit letterEnding(connection);
    });
    connect(&delivery, &Delivery::finished, this, [this, connection](const DeliveryOutcome &outcome) {
        // Only the answer to a delivery of this pool's own counts.
        if (!connection->busy)
            return;
        // Cleared before the signal, so a slot can start the next letter on this same connection.
        connection->busy = false;
        emit finished(connection, outcome);
    });
    return *connection;
}

int ConnectionPool::prepare(int wanted)
{
    // With a factory, 50 becomes 32 and 0 becomes 1.
    wanted = m_factory ? std::clamp(wanted, 1, maxConnections) : 1;
    while (int(m_connections.size()) < wanted) {
        std::unique_ptr<Delivery> delivery = m_factory();
        if (!delivery)
            break;
        Connection &connection = add(*delivery);
        connection.owned = std::move(delivery);
    }
    // Connections kept from a larger run stay unused: with 8 made and 3 wanted, the size is 3.
    m_size = std::min(wanted, int(m_connections.size()));
    for (const std::unique_ptr<Connection> &connection : m_connections)
        connection->cutOff = false;
    return m_size;
}

void ConnectionPool::shrinkTo(int n)
{
    // The upper bound is the current size, so this never raises it: at size 4, 10 leaves 4 and 0
    // gives 1.
    m_size = std::clamp(n, 1, m_size);
}

ConnectionPool::Connection *ConnectionPool::idle() const
{
    for (int i = 0; i < m_size; ++i) {
        if (!m_connections[i]->busy)
            return m_connections[i].get();
    }
    return nullptr;
}

bool ConnectionPool::isWithinSize(const Connection &connection) const
{
    for (int i = 0; i < m_size; ++i) {
        if (m_connections[i].get() == &connection)
            return true;
    }
    return false;
}

int ConnectionPool::busyCount() const
{
    // Counts connections beyond m_size too, as their deliveries may still be under way.
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
        [](const std::unique_ptr<Connection> &connection) { return connection->busy; }));
}

void ConnectionPool::start(Connection &connection, const RunEntry &entry, const DeliveryRequest &request)
{
    connection.entry = entry;
    connection.host = request.host;
    connection.port = request.port;
    // The secret the login uses, masked in every line told of it.
    connection.password = request.bearerToken.isEmpty() ? request.password : request.bearerToken;
    connection.cutOff = false;
    // Set before the delivery starts, or an answer given from within start() would be dropped as
    // not the pool's own.
    connection.busy = true;
    connection.delivery->start(request);
}

void ConnectionPool::cut(Connection &connection)
{
    // A second cut does nothing. The connection stays busy until its delivery reports the end.
    if (connection.busy && !connection.cutOff) {
        connection.cutOff = true;
        connection.delivery->cancel();
    }
}

void ConnectionPool::cutAll()
{
    for (const std::unique_ptr<Connection> &connection : m_connections)
        cut(*connection);
}

void ConnectionPool::reserve(Connection &connection, const RunEntry &entry, const DeliveryRequest &request)
{
    connection.entry = entry;
    connection.host = request.host;
    connection.port = request.port;
    connection.password = request.password;
    connection.cutOff = false;
    // Marks the connection taken before any delivery runs, so idle() passes over it; a later
    // start() writes the fields again.
    connection.busy = true;
}

void ConnectionPool::release(Connection &connection)
{
    // No finished() is emitted here, as no delivery has ended.
    connection.busy = false;
}

void ConnectionPool::shrinkAfterCrowd(const Connection &connection)
{
    // A connection already beyond the number was refused for the same crowd
    // and lowers it no further.
    if (isWithinSize(connection))
        shrinkTo(std::clamp(busyCount(), 1, size() - 1));
}
