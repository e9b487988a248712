// SPDX-License-Identifier: GPL-3.0-or-later
#include "CurlMultiDriver.h"

#include <QSocketNotifier>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

// The notifiers libcurl asked for on one socket.
struct CurlMultiDriver::Socket
{
    curl_socket_t fd = CURL_SOCKET_BAD;
    CURL *easy = nullptr;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

namespace {

// A notifier goes on its way out from the event loop: it may be the one whose
// signal is being delivered. Disabled first, so that another socket given the
// same number can have notifiers of its own at once.
void retire(QSocketNotifier *&notifier)
{
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
}

} // namespace

// Acknowledges what has arrived at once instead of after the delayed-ACK
// timer. Servers that send their TLS session tickets and then a reply hold
// the reply (Nagle) until the tickets are acknowledged; with the client's ACK
// delayed that is 40 ms after every STARTTLS. Linux leaves quick-ACK mode on
// its own, so it is asked for again whenever the socket has had news.
void CurlMultiDriver::acknowledgeQuickly(curl_socket_t fd)
{
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    Q_UNUSED(fd);
#endif
}

CurlMultiDriver::CurlMultiDriver(QObject *parent)
    : QObject(parent)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // Every transfer has a connection of its own, and none is kept.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 0L);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMultiDriver::~CurlMultiDriver()
{
    for (CURL *easy : m_transfers.keys())
        removeNow(easy);
    curl_multi_cleanup(m_multi);
}

bool CurlMultiDriver::add(CURL *easy, Transfer *owner)
{
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_transfers.insert(easy, owner);
    return true;
}

void CurlMultiDriver::remove(CURL *easy)
{
    Q_ASSERT(m_depth == 0);
    if (m_transfers.contains(easy))
        removeNow(easy);
}

void CurlMultiDriver::removeNow(CURL *easy)
{
    m_transfers.remove(easy);
    ++m_depth;
    curl_multi_remove_handle(m_multi, easy);
    --m_depth;
}

int CurlMultiDriver::socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData)
{
    static_cast<CurlMultiDriver *>(self)->watch(easy, socket, what, static_cast<Socket *>(socketData));
    return 0;
}

void CurlMultiDriver::watch(CURL *easy, curl_socket_t socket, int what, Socket *known)
{
    if (what == CURL_POLL_REMOVE) {
        if (known) {
            m_sockets.remove(known->fd);
            retire(known->read);
            retire(known->write);
            delete known;
        }
        return;
    }
    Socket *s = known;
    if (!s) {
        s = new Socket;
        s->fd = socket;
        curl_multi_assign(m_multi, socket, s);
        m_sockets.insert(socket, s);
    }
    s->easy = easy;
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !s->read) {
        s->read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        connect(s->read, &QSocketNotifier::activated, this, [this, socket] {
            acknowledgeQuickly(socket);
            socketAction(socket, CURL_CSELECT_IN);
        });
    } else if (!wantRead) {
        retire(s->read);
    }
    if (wantWrite && !s->write) {
        s->write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        connect(s->write, &QSocketNotifier::activated, this,
            [this, socket] { socketAction(socket, CURL_CSELECT_OUT); });
    } else if (!wantWrite) {
        retire(s->write);
    }
}

int CurlMultiDriver::timerCallback(CURLM *, long timeoutMs, void *self)
{
    auto *driver = static_cast<CurlMultiDriver *>(self);
    // libcurl asks not to be called back from inside this callback: a zero
    // timeout is answered from the event loop too.
    if (timeoutMs < 0)
        driver->m_timer.stop();
    else
        driver->m_timer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMultiDriver::socketAction(curl_socket_t socket, int events)
{
    // The owner, looked up now: libcurl may forget the socket meanwhile.
    const Socket *known = m_sockets.value(socket);
    CURL *easy = known ? known->easy : nullptr;
    int running = 0;
    ++m_depth;
    curl_multi_socket_action(m_multi, socket, events, &running);
    --m_depth;

    // News for the transfers: the one whose socket moved, or all on a timeout.
    if (socket == CURL_SOCKET_TIMEOUT) {
        for (CURL *each : m_transfers.keys()) {
            // An earlier one's news may have ended a later one.
            if (Transfer *owner = m_transfers.value(each))
                owner->transferActivity();
        }
    } else if (Transfer *owner = easy ? m_transfers.value(easy) : nullptr) {
        owner->transferActivity();
    }
    readDone();
}

void CurlMultiDriver::readDone()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Transfer *owner = m_transfers.value(easy);
        if (owner && code == CURLE_OK && owner->keepsConnection()) {
            // Taken out later by its owner: that closes the connection.
            owner->transferConnected();
            continue;
        }
        removeNow(easy);
        if (owner)
            owner->transferDone(code);
    }
}
