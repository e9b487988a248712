// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TlsSessionCache.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

class QSocketNotifier;

// Drives any number of libcurl transfers from the Qt event loop of the thread
// it lives on: one multi handle, a read and a write notifier per socket
// libcurl asks to watch, and one timer for libcurl's own timeouts. Nothing
// blocks and no thread is started, so a run's connections all move at once.
//
// The transfers share a TLS session cache, so that a second connection to the
// same server resumes the first one's session instead of paying a full
// handshake. A transfer that resumes a session must still check the server's
// certificate itself (the handshake's verify callback does not run again).
class CurlMultiDriver : public QObject
{
    Q_OBJECT
public:
    // What a transfer hears back. Both are called from the event loop, never
    // from inside a libcurl call of another transfer.
    class Transfer
    {
    public:
        virtual ~Transfer() = default;
        // libcurl has just worked on one of the transfer's sockets.
        virtual void transferActivity() { }
        // The transfer ended with this code; the handle is out of the driver.
        virtual void transferDone(CURLcode code) = 0;
        // A transfer made with CURLOPT_CONNECT_ONLY keeps its connection:
        // once libcurl has connected (and, for SMTP, said hello, started TLS
        // and signed in), transferConnected() comes instead of a successful
        // transferDone(), and the handle stays in the driver until remove().
        virtual bool keepsConnection() const { return false; }
        virtual void transferConnected() { }
    };

    explicit CurlMultiDriver(QObject *parent = nullptr);
    ~CurlMultiDriver() override;
    Q_DISABLE_COPY_MOVE(CurlMultiDriver)

    // Starts easy, reporting to owner. False when libcurl refuses it.
    bool add(CURL *easy, Transfer *owner);
    // Takes easy out without a transferDone(); its connection is closed. Not
    // from inside a libcurl callback (see insideCurl()).
    void remove(CURL *easy);
    // Transfers under way.
    int activeCount() const { return int(m_transfers.size()); }
    // Whether a libcurl call of the driver is on the stack right now.
    bool insideCurl() const { return m_depth > 0; }
    // Asks the system to acknowledge what arrives on socket at once, for a
    // while; called whenever a socket has had news (see the source).
    static void acknowledgeQuickly(curl_socket_t socket);
    // The TLS sessions of the servers the transfers have talked to.
    TlsSessionCache &tlsSessions() { return m_tlsSessions; }

private:
    struct Socket;
    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    void watch(CURL *easy, curl_socket_t socket, int what, Socket *known);
    void socketAction(curl_socket_t socket, int events);
    void readDone();
    void removeNow(CURL *easy);

    CURLM *m_multi = nullptr;
    TlsSessionCache m_tlsSessions;
    QTimer m_timer;
    QHash<CURL *, Transfer *> m_transfers;
    QHash<curl_socket_t, Socket *> m_sockets;
    int m_depth = 0;
};
