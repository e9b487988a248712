// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpClient.h"

#include "AddressUtils.h"
#include "DeliveryRequest.h"
#include "MailMessage.h"
#include "PasswordMask.h"
#include "PeerCertificate.h"
#include "SmtpConversation.h"
#include "SmtpFailureText.h"
#include "SmtpOutcome.h"
#include "TlsSessionStore.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

// Letter bytes read and dot-stuffed per refill, and how much may wait in
// the socket's own buffer before more is read: enough to keep the line
// busy, little enough that a 50 MiB attachment is never held whole.
constexpr qint64 ChunkBytes = 64 * 1024;
constexpr qint64 PendingBytes = 256 * 1024;
// Qt's read buffer: a server that sends without end is read in pieces this
// size, each checked before the next is taken.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// Asks the kernel to acknowledge the server's next segment at once: the
// delayed ACK would otherwise hold up each reply of a pipelined exchange.
void acknowledgeQuickly(qintptr descriptor)
{
#ifdef TCP_QUICKACK
    if (descriptor >= 0) {
        const int on = 1;
        setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
#else
    Q_UNUSED(descriptor)
#endif
}

QByteArray helloName()
{
    const QString name = QSysInfo::machineHostName();
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.')
            return "localhost";
    return name.isEmpty() ? QByteArray("localhost") : name.toLatin1();
}

// An address as MAIL FROM and RCPT TO carry it: the domain in ASCII form.
QByteArray envelopeAddress(const QString &address)
{
    return '<' + AddressUtils::asciiAddress(address).toUtf8() + '>';
}

} // namespace

SmtpClient::SmtpClient(QObject *parent)
    : QObject(parent)
{
    for (QTimer *timer : { &m_connectTimer, &m_replyTimer, &m_stallTimer })
        timer->setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (!m_end.tcpUp)
            stop(SmtpEnding::Stop::ConnectBound);
    });
    connect(&m_replyTimer, &QTimer::timeout, this, [this] { stop(SmtpEnding::Stop::ReplyBound); });
    connect(&m_stallTimer, &QTimer::timeout, this, &SmtpClient::checkStall);
}

SmtpClient::~SmtpClient()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    closeSocket();
}

void SmtpClient::configure(const DeliveryRequest &request)
{
    setAuthentication(request.useAuthentication);
    setUsername(request.useAuthentication ? request.login : QString());
    setPassword(request.useAuthentication ? request.password : QString());
    setBearerToken(request.useAuthentication ? request.bearerToken : QString());
    setHost(request.host);
    setReplyWait(request.replyWaitMs);
    setPort(request.port);
    setSecurity(request.security);
    setTrustedCertificate(request.trustedCertificate);
    setExtraCaFile(request.extraCaFile);
}

void SmtpClient::setExtraCaFile(const QString &path)
{
    if (path == m_extraCaFile)
        return;
    m_extraCaFile = path;
    // The system's store is read here, once, not for every connection.
    m_caCertificates = path.isEmpty()
        ? QList<QSslCertificate>()
        : QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(path);
}

void SmtpClient::setSessionStore(std::shared_ptr<TlsSessionStore> store)
{
    Q_ASSERT(!m_busy);
    m_sessions = std::move(store);
}

std::shared_ptr<TlsSessionStore> SmtpClient::sessionStore()
{
    if (!m_sessions)
        m_sessions = std::make_shared<TlsSessionStore>();
    return m_sessions;
}

void SmtpClient::refuse(SendOutcome::Kind kind, const QString &text)
{
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.text = masked(text);
    m_busy = true;
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            m_busy = false;
            emit finished(outcome);
        },
        Qt::QueuedConnection);
}

void SmtpClient::start(const MailMessage &message)
{
    Q_ASSERT(!m_busy);
    const QString host = m_host.trimmed();
    if (host.isEmpty())
        return refuse(SendOutcome::Kind::ConnectionFailed, tr("Не указан SMTP-сервер."));
    if (m_port < 1 || m_port > 65535)
        return refuse(SendOutcome::Kind::ConnectionFailed,
            tr("%1 — недопустимый номер порта SMTP-сервера.").arg(m_port));
    m_peerName = PeerCertificate::peerNameOf(host);
    if (m_peerName.isEmpty())
        return refuse(SendOutcome::Kind::ConnectionFailed,
            tr("«%1» — недопустимое имя SMTP-сервера.").arg(SmtpFailureText::printable(host.toUtf8())));
    if (!message.isRendered())
        return refuse(SendOutcome::Kind::DeliveryFailed, tr("Письмо не составлено."));
    const QStringList recipients = message.recipientAddresses();
    if (recipients.isEmpty())
        return refuse(SendOutcome::Kind::DeliveryFailed, tr("У письма нет получателя."));

    m_message = &message;
    m_size = message.wireSize();
    m_headerSize = message.headerSize();
    m_range = m_size - m_headerSize + 3; // and the closing ".\r\n"
    m_boundMs = m_timeoutMs > 0 ? m_timeoutMs : DefaultBoundMs;
    m_connectBoundMs = qMax(MinimumConnectBoundMs, m_boundMs);
    // What the outcome will be told from, afresh for this delivery.
    m_end = SmtpEnding();
    m_end.implicitTls = m_security == ConnectionSecurity::ImplicitTls
        || (m_security == ConnectionSecurity::Auto && m_port == 465);
    m_end.host = host;
    m_end.port = m_port;
    m_end.security = m_security;
    m_end.pinned = !m_pin.isEmpty();
    m_end.bearer = !m_bearerToken.isEmpty();
    m_end.boundMs = m_boundMs;
    m_end.connectBoundMs = m_connectBoundMs;
    m_end.size = m_size;
    for (const QString &address : QStringList { message.fromAddress() } + recipients)
        if (AddressUtils::needsSmtpUtf8(address))
            m_end.smtpUtf8Addresses.append(address);

    SmtpConversation::Tls tls = SmtpConversation::Tls::None;
    switch (m_security) {
    case ConnectionSecurity::Auto:
        // Without STARTTLS the password would go out in the clear: with a
        // login, TLS is required; without one, plain SMTP will do.
        tls = m_end.implicitTls ? SmtpConversation::Tls::Implicit
            : m_authenticate    ? SmtpConversation::Tls::Require
                                : SmtpConversation::Tls::Try;
        break;
    case ConnectionSecurity::StartTls:
        tls = SmtpConversation::Tls::Require;
        break;
    case ConnectionSecurity::ImplicitTls:
        tls = SmtpConversation::Tls::Implicit;
        break;
    case ConnectionSecurity::None:
        break;
    }
    std::optional<SaslLogin> login;
    if (m_authenticate) {
        login = m_bearerToken.isEmpty()
            ? SaslLogin::password(m_username.toUtf8(), m_password.toUtf8())
            : SaslLogin::bearer(m_username.toUtf8(), m_bearerToken.toUtf8(), m_peerName.toUtf8(), m_port);
    }
    SmtpConversation::Envelope envelope;
    envelope.from = envelopeAddress(message.fromAddress());
    for (const QString &address : recipients)
        envelope.recipients.append(envelopeAddress(address));
    envelope.needsSmtpUtf8 = !m_end.smtpUtf8Addresses.isEmpty();
    envelope.size = m_size;
    m_conversation = std::make_unique<SmtpConversation>(helloName(), tls, std::move(login), envelope);

    m_sessionKey = sessionKey();
    m_busy = true;
    m_announced = false;
    m_stuffer = DotStuffer();
    m_read = 0;
    m_streaming = m_dotQueued = m_workEnded = m_endingTold = m_dotHeld = false;
    m_letterOutAt = m_letterAnsweredAt = -1;
    m_clock.start();
    m_connectTimer.start(m_connectBoundMs);

    if (QHostAddress address; address.setAddress(m_peerName)) {
        m_addresses = { address };
        // From the event loop, as every later step.
        QMetaObject::invokeMethod(this, &SmtpClient::connectNext, Qt::QueuedConnection);
        return;
    }
    emit status(tr("Поиск адреса сервера %1…").arg(host));
    m_lookupId = QHostInfo::lookupHost(m_peerName, this, [this](const QHostInfo &info) {
        m_lookupId = -1;
        lookedUp(info.addresses(), info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
    });
}

void SmtpClient::lookedUp(const QList<QHostAddress> &addresses, bool found)
{
    if (!m_busy)
        return;
    if (!found)
        return stop(SmtpEnding::Stop::LookupFailed);
    m_addresses = addresses;
    connectNext();
}

void SmtpClient::connectNext()
{
    if (!m_busy || m_end.stop != SmtpEnding::Stop::No)
        return;
    closeSocket();
    if (m_addresses.isEmpty())
        return stop(SmtpEnding::Stop::ConnectFailed);
    const QHostAddress address = m_addresses.takeFirst();
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(ReadBufferBytes);
    // Straight to the server: an application-wide proxy is for the web.
    socket->setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_caCertificates.isEmpty())
        tls.setCaCertificates(m_caCertificates);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Session tickets are kept for the next connection to this server.
    tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    const QByteArray ticket = sessionStore()->ticket(m_sessionKey);
    if (!ticket.isEmpty())
        tls.setSessionTicket(ticket);
    socket->setSslConfiguration(tls);
    socket->setPeerVerifyName(m_peerName);
    connect(socket, &QSslSocket::connected, this, &SmtpClient::socketConnected);
    connect(socket, &QSslSocket::encrypted, this, &SmtpClient::socketEncrypted);
    connect(socket, &QSslSocket::sslErrors, this, &SmtpClient::socketSslErrors);
    connect(socket, &QSslSocket::errorOccurred, this, &SmtpClient::socketError);
    connect(socket, &QSslSocket::readyRead, this, &SmtpClient::socketReadable);
    connect(socket, &QSslSocket::bytesWritten, this, &SmtpClient::socketWritten);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &SmtpClient::socketWritten);
    connect(socket, &QSslSocket::newSessionTicketReceived, this, [this] {
        if (m_socket && m_end.stop == SmtpEnding::Stop::No)
            sessionStore()->store(m_sessionKey, m_socket->sslConfiguration().sessionTicket());
    });
    emit status(tr("Соединение с %1…").arg(address.toString()));
    socket->connectToHost(
        address, quint16(m_connectPort > 0 && m_connectPort <= 65535 ? m_connectPort : m_port));
}

void SmtpClient::socketConnected()
{
    m_end.tcpUp = true;
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    acknowledgeQuickly(m_socket->socketDescriptor());
    // The handshake of implicit TLS, or else the greeting, is the first
    // wait for the server.
    m_replyTimer.start(m_boundMs);
    if (m_end.implicitTls)
        m_socket->startClientEncryption();
}

void SmtpClient::socketSslErrors(const QList<QSslError> &errors)
{
    m_end.sslErrors = errors;
    m_end.peer = m_socket->peerCertificate();
    // A pinned server: its own certificate must be exactly the accepted
    // one; who vouches for it and which name it carries do not matter.
    if (!m_pin.isEmpty() && PeerCertificate::matches(m_end.peer, m_pin))
        m_socket->ignoreSslErrors();
}

void SmtpClient::socketEncrypted()
{
    m_end.peer = m_socket->peerCertificate();
    // Checked before a word goes through TLS: a certificate the chain
    // vouches for, or that a resumed session carries, is still not the
    // pinned one.
    if (!m_pin.isEmpty() && !PeerCertificate::matches(m_end.peer, m_pin))
        return stop(SmtpEnding::Stop::PinMismatch);
    if (m_end.implicitTls && !m_end.tlsUp) {
        m_end.tlsUp = true;
        // The greeting has a whole wait of its own.
        m_replyTimer.start(m_boundMs);
        return;
    }
    m_conversation->tlsStarted();
    pump(true);
}

void SmtpClient::socketError(QAbstractSocket::SocketError error)
{
    if (!m_busy || m_end.stop != SmtpEnding::Stop::No)
        return;
    if (!m_end.tcpUp) {
        // This address would not take the connection; the next may.
        QMetaObject::invokeMethod(this, &SmtpClient::connectNext, Qt::QueuedConnection);
        return;
    }
    // Whatever the server said last is still read.
    if (m_socket && m_socket->bytesAvailable() > 0)
        socketReadable();
    if (!m_busy)
        return;
    m_end.socketError = error;
    m_end.socketFailed = true;
    complete();
}

void SmtpClient::socketReadable()
{
    if (!m_socket || !m_conversation || m_conversation->isOver())
        return;
    acknowledgeQuickly(m_socket->socketDescriptor());
    bool replyCame = false;
    while (m_socket && m_socket->bytesAvailable() > 0 && !m_conversation->isOver()) {
        const bool awaitedLetter = m_conversation->awaitsLetterAnswer();
        const int before = m_conversation->repliesRead();
        m_conversation->receive(m_socket->read(ReadBufferBytes));
        replyCame = replyCame || m_conversation->repliesRead() != before;
        if (awaitedLetter && !m_conversation->awaitsLetterAnswer())
            m_letterAnsweredAt = m_clock.elapsed();
        if (m_conversation->hasSpoken())
            announceConnected();
        // The handshake that STARTTLS asked for starts before any more is read.
        if (m_conversation->need() == SmtpConversation::Need::TlsHandshake)
            break;
    }
    pump(replyCame);
}

void SmtpClient::announceConnected()
{
    if (!m_announced) {
        m_announced = true;
        emit status(tr("Соединение установлено."));
    }
}

void SmtpClient::pump(bool replyCame)
{
    if (!m_busy || !m_conversation)
        return;
    const QByteArray words = m_conversation->takeOutput();
    if (!words.isEmpty() && m_socket)
        m_socket->write(words);
    switch (m_conversation->need()) {
    case SmtpConversation::Need::Reply:
        // Each reply has a whole wait of its own.
        if (replyCame || !words.isEmpty())
            m_replyTimer.start(m_boundMs);
        return;
    case SmtpConversation::Need::TlsHandshake:
        // The handshake counts as one more wait.
        m_replyTimer.start(m_boundMs);
        m_socket->startClientEncryption();
        return;
    case SmtpConversation::Need::Letter:
        if (!m_streaming) {
            m_streaming = true;
            m_replyTimer.stop();
            m_lastMoved = m_clock.elapsed();
            m_stallTimer.start(m_boundMs);
            emit workBegin(m_range);
            writeLetter();
        }
        return;
    case SmtpConversation::Need::Nothing:
        complete();
        return;
    }
}

void SmtpClient::writeLetter()
{
    QByteArray chunk;
    QByteArray out;
    while (m_busy && m_socket && m_streaming && !m_dotQueued && m_socket->bytesToWrite() < PendingBytes) {
        if (m_read == m_size) {
            if (!std::exchange(m_endingTold, true)) {
                // The owner records that the letter may now reach the server.
                emit letterEnding();
                if (!m_busy || !m_socket)
                    return;
            }
            if (m_dotHeld)
                return;
            m_socket->write(m_stuffer.end());
            m_dotQueued = true;
            // Its answer may come as soon as the bytes are out.
            m_conversation->letterWritten();
            return;
        }
        const qint64 want = qMin(ChunkBytes, m_size - m_read);
        chunk.resize(want);
        if (m_message->readWire(m_read, chunk.data(), want) != want) {
            m_end.readFailed = true;
            return complete();
        }
        m_read += want;
        out.clear();
        m_stuffer.append(chunk, out);
        m_socket->write(out);
        // The range counts the letter after its header block: so do the
        // positions, up to the range itself once the last byte is out.
        emit work(m_read == m_size ? m_range : qMax<qint64>(0, m_read - m_headerSize));
        if (m_read == m_size && !std::exchange(m_workEnded, true))
            emit workEnd();
    }
}

void SmtpClient::socketWritten()
{
    if (!m_busy || !m_socket)
        return;
    m_lastMoved = m_clock.elapsed();
    if (!m_streaming)
        return;
    if (!m_dotQueued)
        writeLetter();
    if (m_busy && m_socket && m_dotQueued && m_letterOutAt < 0 && m_socket->bytesToWrite() == 0
        && m_socket->encryptedBytesToWrite() == 0) {
        // Once its last byte and the closing "." are out, the server may
        // hold the letter whatever becomes of the connection: only its
        // answer in time tells that it did not.
        m_letterOutAt = m_clock.elapsed();
        m_streaming = false;
        m_stallTimer.stop();
        if (m_conversation->awaitsLetterAnswer())
            m_replyTimer.start(m_boundMs);
    }
}

void SmtpClient::releaseLetterEnd()
{
    if (!std::exchange(m_dotHeld, false))
        return;
    m_lastMoved = m_clock.elapsed();
    if (m_busy && m_streaming)
        writeLetter();
}

void SmtpClient::checkStall()
{
    if (!m_busy || !m_streaming)
        return;
    if (m_dotHeld) {
        // Our own wait, not the server's.
        m_lastMoved = m_clock.elapsed();
        m_stallTimer.start(m_boundMs);
        return;
    }
    // A server that stops reading in the middle of the data is given up
    // after the reply wait.
    const qint64 still = m_clock.elapsed() - m_lastMoved;
    if (still >= m_boundMs)
        stop(SmtpEnding::Stop::Stalled);
    else
        m_stallTimer.start(int(m_boundMs - still));
}

void SmtpClient::cancel()
{
    if (m_busy && m_conversation)
        stop(SmtpEnding::Stop::Cancelled);
}

void SmtpClient::stop(SmtpEnding::Stop why)
{
    if (!m_busy || m_end.stop != SmtpEnding::Stop::No)
        return;
    m_end.stop = why;
    complete();
}

void SmtpClient::closeSocket()
{
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SmtpClient::complete()
{
    if (!m_busy)
        return;
    m_connectTimer.stop();
    m_replyTimer.stop();
    m_stallTimer.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    const bool spoke = m_announced;
    if (spoke)
        emit status(tr("Завершение сеанса…"));
    if (m_socket && m_end.stop == SmtpEnding::Stop::No && !m_end.socketFailed && m_conversation) {
        // The conversation's last words (QUIT) go out; no answer is waited for.
        const QByteArray words = m_conversation->takeOutput();
        if (!words.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->write(words);
            m_socket->flush();
        }
    }
    closeSocket();
    if (m_streaming && !std::exchange(m_workEnded, true))
        emit workEnd();
    if (spoke)
        emit status(tr("Соединение закрыто."));
    m_end.letterOut = m_letterOutAt >= 0;
    m_end.letterAnswered = m_letterAnsweredAt >= 0;
    SendOutcome result = SmtpOutcome::of(*m_conversation, m_end);
    result.text = masked(result.text);
    m_conversation.reset();
    m_message = nullptr;
    m_busy = false;
    emit finished(result);
}

QString SmtpClient::masked(const QString &text) const
{
    return PasswordMask::apply(PasswordMask::apply(text, m_password), m_bearerToken);
}

QByteArray SmtpClient::sessionKey() const
{
    // The trust setting is part of the key: a session is resumed only by
    // a connection that would have trusted its certificate.
    return u"%1:%2:%3:%4:%5:%6"_s.arg(m_peerName)
        .arg(m_port)
        .arg(m_connectPort)
        .arg(int(m_security))
        .arg(m_extraCaFile, QString::fromLatin1(m_pin.sha256.toHex() + '/' + m_pin.publicKeySha256.toHex()))
        .toUtf8();
}
