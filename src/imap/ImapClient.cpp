// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapClient.h"

#include "ImapSession.h"
#include "PasswordMask.h"
#include "PeerCertificate.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

using namespace Qt::StringLiterals;

namespace {

// Limits both what the socket holds unread and what one read() hands to the session, so a large
// mailbox is taken in pieces of at most 65536 bytes.
constexpr qint64 ReadBufferBytes = 64 * 1024;

} // namespace

ImapClient::ImapClient(QObject *parent)
    : QObject(parent)
{
    // One timer serves every wait of a run; m_tcpUp tells whether the server was never reached or
    // fell silent afterwards.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        end(ImapOutcome::Kind::ConnectionFailed,
            m_tcpUp ? tr("Сервер IMAP %1 не ответил вовремя.").arg(m_host)
                    : tr("Не удалось соединиться с сервером IMAP %1: он не ответил вовремя.").arg(m_host));
    });
}

// Emits no finished(): a run still going is simply dropped.
ImapClient::~ImapClient()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    closeSocket();
}

// Applied by end() to every text it reports, since a failure text from the session could repeat a
// secret.
QString ImapClient::masked(const QString &text) const
{
    return PasswordMask::apply(PasswordMask::apply(text, m_password), m_token);
}

void ImapClient::start()
{
    Q_ASSERT(!m_busy);
    // Set before the checks below, because end() does nothing while m_busy is false; a bad host or
    // port is thus reported through finished() like any other failure.
    m_busy = true;
    m_tcpUp = m_tlsUp = false;
    m_sslErrors.clear();
    const QString host = m_host.trimmed();
    m_peerName = PeerCertificate::peerNameOf(host);
    if (host.isEmpty())
        return end(ImapOutcome::Kind::ConnectionFailed, tr("Не указан сервер IMAP."));
    if (m_peerName.isEmpty())
        return end(
            ImapOutcome::Kind::ConnectionFailed, tr("«%1» — недопустимое имя сервера IMAP.").arg(host));
    if (m_port < 1 || m_port > 65535)
        return end(ImapOutcome::Kind::ConnectionFailed,
            tr("%1 — недопустимый номер порта сервера IMAP.").arg(m_port));

    // Auto with port 993 starts TLS at once, and Auto with port 143 uses STARTTLS. An explicit
    // ImplicitTls holds on any port.
    m_implicitTls = m_security == ConnectionSecurity::ImplicitTls
        || (m_security == ConnectionSecurity::Auto && m_port == 993);
    const ImapSession::Tls tls = m_implicitTls   ? ImapSession::Tls::Implicit
        : m_security == ConnectionSecurity::None ? ImapSession::Tls::None
                                                 : ImapSession::Tls::StartTls;
    m_session = std::make_unique<ImapSession>(
        tls, m_username.toUtf8(), m_password.toUtf8(), m_token.toUtf8(), m_since);
    // This wait covers the lookup and all the connection attempts together: connectNext() does not
    // restart it, so a host with many addresses gets no extra time.
    m_timer.start(m_boundMs > 0 ? m_boundMs : DefaultBoundMs);

    // A literal address needs no lookup. The call is queued so that start() returns before any
    // connecting begins.
    if (QHostAddress address; address.setAddress(m_peerName)) {
        m_addresses = { address };
        QMetaObject::invokeMethod(this, &ImapClient::connectNext, Qt::QueuedConnection);
        return;
    }
    emit status(tr("Поиск адреса сервера %1…").arg(host));
    m_lookupId = QHostInfo::lookupHost(m_peerName, this, [this](const QHostInfo &info) {
        // -1 means no lookup is pending, so end() and the destructor do not abort one that has
        // already answered.
        m_lookupId = -1;
        if (!m_busy)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return end(ImapOutcome::Kind::ConnectionFailed,
                tr("Сервер IMAP %1 не найден: проверьте его имя.").arg(m_host));
        m_addresses = info.addresses();
        connectNext();
    });
}

void ImapClient::cancel()
{
    if (m_busy)
        end(ImapOutcome::Kind::Cancelled, tr("Проверка почтового ящика остановлена."));
}

// Tries one address per call, and socketError() calls it again as long as no TCP connection was
// made. With two addresses that both refuse, the third call finds the list empty and ends the run.
void ImapClient::connectNext()
{
    if (!m_busy)
        return;
    closeSocket();
    if (m_addresses.isEmpty())
        return end(ImapOutcome::Kind::ConnectionFailed,
            tr("Не удалось соединиться с сервером IMAP %1, порт %2.").arg(m_host).arg(m_port));
    const QHostAddress address = m_addresses.takeFirst();
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(ReadBufferBytes);
    // Keeps an application-wide proxy from being used for this connection.
    socket->setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // setCaCertificates() replaces the whole list, so the system's certificates have to be added
    // back beside the extra ones.
    if (!m_extraCaFile.isEmpty())
        tls.setCaCertificates(
            QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(m_extraCaFile));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    // The socket connects to a bare address, so the name the certificate must match has to be
    // given separately.
    socket->setPeerVerifyName(m_peerName);
    connect(socket, &QSslSocket::connected, this, &ImapClient::socketConnected);
    connect(socket, &QSslSocket::encrypted, this, &ImapClient::socketEncrypted);
    connect(socket, &QSslSocket::sslErrors, this, &ImapClient::socketSslErrors);
    connect(socket, &QSslSocket::errorOccurred, this, &ImapClient::socketError);
    connect(socket, &QSslSocket::readyRead, this, &ImapClient::socketReadable);
    emit status(tr("Соединение с %1…").arg(address.toString()));
    socket->connectToHost(address, quint16(m_port));
}

// From here on a failure ends the run instead of moving to the next address, and the server gets a
// fresh wait. Without implicit TLS nothing is sent yet, as an IMAP server speaks first.
void ImapClient::socketConnected()
{
    m_tcpUp = true;
    m_timer.start(m_boundMs > 0 ? m_boundMs : DefaultBoundMs);
    if (m_implicitTls)
        m_socket->startClientEncryption();
}

// The errors are kept for untrusted(), which names the reason. Unless the pin matches they are not
// ignored, the handshake fails, and socketError() takes over.
void ImapClient::socketSslErrors(const QList<QSslError> &errors)
{
    m_sslErrors = errors;
    // A pinned server: exactly the accepted certificate, whoever vouches for it.
    if (!m_pin.isEmpty() && PeerCertificate::matches(m_socket->peerCertificate(), m_pin))
        m_socket->ignoreSslErrors();
}

void ImapClient::socketEncrypted()
{
    // With a pin set, a certificate the system trusts is refused too if it is not the pinned one.
    if (!m_pin.isEmpty() && !PeerCertificate::matches(m_socket->peerCertificate(), m_pin))
        return untrusted(true);
    // The session was built for implicit TLS and is not told about the handshake. m_tlsUp has to
    // be set before socketReadable(), which ignores data until then.
    if (m_implicitTls && !m_tlsUp) {
        m_tlsUp = true;
        // The greeting may already be waiting.
        if (m_socket->bytesAvailable() > 0)
            socketReadable();
        return;
    }
    m_tlsUp = true;
    // The STARTTLS case: the session learns that the line is now encrypted, and pump() sends what
    // it wants to say next.
    m_session->tlsStarted();
    pump();
}

// Does the teardown of end() itself because its outcome carries the certificate. The details are
// read first, since closeSocket() clears m_socket.
void ImapClient::untrusted(bool pinMismatch)
{
    CertificateDetails details = PeerCertificate::details(m_socket->peerCertificate(), m_host, m_port);
    details.reason = PeerCertificate::untrustedReason(m_sslErrors, pinMismatch);
    details.changed = pinMismatch;
    ImapOutcome outcome;
    outcome.kind = ImapOutcome::Kind::UntrustedCertificate;
    outcome.certificate = details;
    outcome.text = tr("Сертификат сервера IMAP %1 не заслуживает доверия: %2 Отпечаток SHA-256: %3. "
                      "Если вы уверены в сервере, примите этот сертификат.")
                       .arg(m_host, details.reason, details.fingerprintSha256());
    m_busy = false;
    m_timer.stop();
    closeSocket();
    m_session.reset();
    QMetaObject::invokeMethod(
        this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
}

void ImapClient::socketError(QAbstractSocket::SocketError error)
{
    if (!m_busy)
        return;
    if (!m_tcpUp) {
        // Queued, so the failed socket is not torn down inside its own signal; connectNext()
        // checks m_busy in case the run was cancelled meanwhile.
        QMetaObject::invokeMethod(this, &ImapClient::connectNext, Qt::QueuedConnection);
        return;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError && !m_sslErrors.isEmpty() && m_socket)
        return untrusted(false);
    // The server may have sent its last reply just before closing. Reading it can end the run with
    // a proper result, hence the second look at m_busy.
    if (m_socket && m_socket->bytesAvailable() > 0)
        socketReadable();
    if (!m_busy)
        return;
    end(ImapOutcome::Kind::ConnectionFailed,
        tr("Соединение с сервером IMAP %1 прервалось: %2")
            .arg(m_host, m_socket ? m_socket->errorString() : QString()));
}

void ImapClient::socketReadable()
{
    if (!m_socket || !m_session)
        return;
    if (m_implicitTls && !m_tlsUp)
        return;
    // need() is asked again after each piece, so reading stops as soon as the session wants a
    // handshake or is over.
    while (m_socket && m_socket->bytesAvailable() > 0 && m_session->need() == ImapSession::Need::Reply)
        m_session->receive(m_socket->read(ReadBufferBytes));
    pump();
}

// Moves the session on after each reply: passes its messages out, sends its words, then acts on
// what it needs next. Restarting the timer here bounds each silence of the server, not the whole
// run.
void ImapClient::pump()
{
    if (!m_busy || !m_session)
        return;
    m_timer.start(m_boundMs > 0 ? m_boundMs : DefaultBoundMs);
    for (const ImapMessage &message : m_session->takeMessages()) {
        emit messageRead(message);
        // A slot of messageRead() may call cancel(), which destroys the session, so nothing below
        // may touch it then.
        if (!m_busy)
            return;
    }
    // Written before the switch, so that words the session leaves along with its end still reach
    // the socket.
    const QByteArray words = m_session->takeOutput();
    if (!words.isEmpty() && m_socket)
        m_socket->write(words);
    switch (m_session->need()) {
    case ImapSession::Need::Reply:
        return;
    case ImapSession::Need::TlsHandshake:
        m_socket->startClientEncryption();
        return;
    case ImapSession::Need::Over:
        break;
    }
    switch (m_session->failure()) {
    case ImapSession::Failure::None:
        return end(ImapOutcome::Kind::Done, tr("Прочитано писем: %1.").arg(m_session->found()));
    case ImapSession::Failure::LoginRefused:
    case ImapSession::Failure::LoginDisabled:
        return end(ImapOutcome::Kind::LoginRefused, m_session->failureText());
    default:
        return end(ImapOutcome::Kind::Failed, m_session->failureText());
    }
}

// The first call decides the outcome and later ones return at once. The count is taken before the
// session is destroyed, so a cancelled or failed run also reports what it had found.
void ImapClient::end(ImapOutcome::Kind kind, const QString &text)
{
    if (!m_busy)
        return;
    ImapOutcome outcome;
    outcome.kind = kind;
    outcome.text = masked(text);
    outcome.found = m_session ? m_session->found() : 0;
    m_busy = false;
    m_timer.stop();
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    closeSocket();
    m_session.reset();
    // Always from the event loop, never from inside start() or cancel().
    QMetaObject::invokeMethod(
        this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
}

// The pointer is cleared and the signals are cut before abort(), so closing does not come back as
// a socketError(). deleteLater() is needed because the caller may be running inside one of this
// socket's signals.
void ImapClient::closeSocket()
{
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
