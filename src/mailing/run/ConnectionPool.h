// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "RunEvents.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// The run's connections: one delivery each, the first given, the others made
// by a factory as a run asks for more and kept for later runs. It knows which
// connection is busy with which entry and hands their answers on; a delivery
// that is not busy for the run is not listened to.
class ConnectionPool : public QObject
{
    Q_OBJECT
public:
    // One connection: its delivery and the entry it is sending to.
    struct Connection
    {
        Delivery *delivery = nullptr;
        // Null for the first connection, whose delivery the caller owns.
        std::unique_ptr<Delivery> owned;
        bool busy = false;
        RunEntry entry;
        // The server and the password (or access token) of the delivery
        // under way, for the report.
        QString host;
        int port = 0;
        QString password;
        // Cancelled by Stop or a confirmed close.
        bool cutOff = false;
        // The journal record the letter's "." waits for; 0 when none.
        quint64 heldForRecord = 0;
    };
    using DeliveryFactory = std::function<std::unique_ptr<Delivery>()>;

    // The most deliveries a run keeps in flight at once.
    static constexpr int maxConnections = 32;

    // first must outlive the pool.
    explicit ConnectionPool(Delivery &first, QObject *parent = nullptr);
    // Cuts the deliveries still under way short.
    ~ConnectionPool() override;

    // Makes the deliveries beyond the first; without a factory a run has one
    // connection.
    void setFactory(DeliveryFactory factory) { m_factory = std::move(factory); }

    // A new run with this many connections (1 to maxConnections; 1 without a
    // factory); gives how many it has.
    int prepare(int wanted);
    // Fewer connections from now on, at least one: those beyond n take no
    // new delivery (one under way there finishes). For a server that says
    // it has too many connections.
    void shrinkTo(int n);
    // Connections the current run uses.
    int size() const { return m_size; }
    // The connection is among those the current run gives new deliveries.
    bool isWithinSize(const Connection &connection) const;
    // The server turned connection away for the crowd: from now on as many
    // as it still has open for us, one less than before at most.
    void shrinkAfterCrowd(const Connection &connection);

    // A connection with nothing under way, or null.
    Connection *idle() const;
    int busyCount() const;
    bool isBusy() const { return busyCount() > 0; }

    void start(Connection &connection, const RunEntry &entry, const DeliveryRequest &request);
    // Holds a connection for an entry whose delivery is being prepared, and
    // gives it back when the delivery will not start after all.
    void reserve(Connection &connection, const RunEntry &entry, const DeliveryRequest &request);
    void release(Connection &connection);
    // Cuts the delivery under way short; finished() still follows.
    void cut(Connection &connection);
    void cutAll();

signals:
    // A status line of a busy connection's delivery.
    void statusLine(ConnectionPool::Connection *connection, const QString &line);
    // A busy connection's letter is about to get its closing ".".
    void letterEnding(ConnectionPool::Connection *connection);
    // A busy connection's delivery has ended; the connection is idle again.
    void finished(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome);

private:
    Connection &add(Delivery &delivery);

    DeliveryFactory m_factory;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_size = 1;
};
