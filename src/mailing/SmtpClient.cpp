// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpClient.h"

#include "AddressUtils.h"
#include "DeliveryRequest.h"
#include "MailMessage.h"
#include "PasswordMask.h"
#include "SmtpMailTransaction.h"
#include "TlsSessionCache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(smtpLog, "tarnwick.smtp", QtWarningMsg)

struct CurlEasyDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

// The state of one delivery, shared with libcurl's callbacks and with the
// mail transaction that follows the sign-in.
struct SmtpTransfer : SmtpMailTransaction::Listener
{
    SmtpClient *client = nullptr;
    const MailMessage *message = nullptr;
    std::unique_ptr<CURL, CurlEasyDeleter> curl;
    // What libcurl was handed and reads while the transfer runs.
    QList<QByteArray> rcpt;
    std::unique_ptr<curl_slist, CurlListDeleter> connectTo;
    QByteArray url;
    QByteArray from;
    QByteArray username;
    QByteArray password;
    QByteArray bearer;
    QByteArray caFile;
    QByteArray pinnedKey;
    char errors[CURL_ERROR_SIZE] = {};
    QString host;
    int boundMs = 0;
    int connectBoundMs = 0;
    bool implicitTls = false;

    bool readFailed = false; // a cached attachment body could not be read
    qint64 size = 0;
    qint64 sent = 0;
    qint64 headerSize = 0;
    qint64 range = 0;
    bool workBegun = false;
    bool workEnded = false;
    curl_socket_t lastSocket = CURL_SOCKET_BAD; // the latest one opened
    curl_socket_t cutSocket = CURL_SOCKET_BAD; // a connected one shut down on purpose
    bool tcpUp = false; // TCP connected
    bool tlsUp = false; // implicit TLS only: the handshake is done
    bool connected = false; // the server has spoken on the connection
    bool helloDone = false; // EHLO or HELO was answered with a final 250
    bool startTlsSent = false;
    bool disconnecting = false;
    bool disconnected = false;
    QElapsedTimer clock;
    // Once the data phase has begun, bytes must move at least every reply wait.
    qint64 lastMoved = 0;
    QByteArray lastVerb;
    QByteArray lastReply;
    // The command lastReply answered; empty for the greeting.
    QByteArray lastReplyVerb;
    // Bytes of the reply under way (libcurl's part), its lines so far.
    qsizetype replyBytes = 0;
    // A reply line or a reply was longer than a server may send: the
    // connection was cut for it.
    bool overlongReply = false;
    // An address of the envelope has a local part beyond ASCII; the server's
    // latest hello offered SMTPUTF8; it did not, and the letter must not go.
    bool needsSmtpUtf8 = false;
    bool smtpUtf8Offered = false;
    bool smtpUtf8Missing = false;

    // The end of the letter. Once its last byte and the closing "." have
    // been written the server may hold the letter, whatever becomes of the
    // connection: only its answer in time tells that it did not.
    qint64 letterOutAt = -1; // clock ms when the whole letter was written
    qint64 letterReplyAt = -1; // clock ms of the answer to it

    // The TLS side: the pin to enforce, and what the handshake showed.
    CertificatePin pin;
    X509 *peer = nullptr; // the server's own certificate, once seen
    int verifyError = X509_V_OK; // the first verification error
    bool pinMismatch = false;
    // A resumed session whose first handshake did not trust the certificate.
    bool resumedUntrusted = false;
    // The run's TLS sessions, and this server's place among them.
    TlsSessionCache *sessions = nullptr;
    QByteArray sessionKey;

    // MAIL to the closing ".", once libcurl has signed in.
    SmtpMailTransaction *transaction = nullptr;

    ~SmtpTransfer() override
    {
        if (transaction) {
            // It may be the sender of the signal being handled.
            transaction->stop();
            transaction->deleteLater();
        }
        if (peer)
            X509_free(peer);
    }

    // What the mail transaction tells, as libcurl's debug channel would.
    void commandSent(const QByteArray &verb) override { commandOut(verb); }
    void replyLine(const QByteArray &line) override { replyIn(line); }
    qint64 readLetter(qint64 offset, char *buffer, qint64 max) override;
    void bytesMoved() override { lastMoved = clock.elapsed(); }
    void letterEnding() override { emit client->letterEnding(); }
    void letterWritten() override
    {
        letterOutAt = clock.elapsed();
        client->m_stallTimer.stop();
        client->replyWaitBegins();
    }
    void transactionEnded(CURLcode code) override;
    void replyTooLong() override;

    // A command line went out (its text, or the verb alone).
    void commandOut(QByteArrayView text);
    // A line of the server's answer came in.
    void replyIn(const QByteArray &line);

    void beginWork()
    {
        if (!workBegun) {
            workBegun = true;
            lastMoved = clock.elapsed();
            client->m_stallTimer.start(boundMs);
            emit client->workBegin(range);
        }
    }
    // Stops the connection dead: no QUIT, no TLS close, nothing more out.
    void cutConnection()
    {
        if (lastSocket == CURL_SOCKET_BAD)
            return;
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (getpeername(lastSocket, reinterpret_cast<sockaddr *>(&peer), &length) == 0)
            cutSocket = lastSocket;
        shutdown(lastSocket, SHUT_RDWR);
    }
    void endWork()
    {
        if (workBegun && !workEnded) {
            workEnded = true;
            emit client->workEnd();
        }
    }
    void announceDisconnecting()
    {
        if (connected && !disconnecting) {
            disconnecting = true;
            emit client->status(SmtpClient::tr("Завершение сеанса…"));
        }
    }
    void announceDisconnected()
    {
        if (connected && !disconnected) {
            announceDisconnecting();
            disconnected = true;
            emit client->status(SmtpClient::tr("Соединение закрыто."));
        }
    }

    static curl_socket_t openSocket(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int closeSocket(void *self, curl_socket_t socket);
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *self);
    static CURLcode sslContext(CURL *, void *context, void *self);
    static int verifyPeer(int preverifyOk, X509_STORE_CTX *store);
    static void tlsInfo(const SSL *ssl, int where, int ret);
    static int newSession(SSL *ssl, SSL_SESSION *session);
};

namespace {

// Where the SSL_CTX of a connection keeps its SmtpTransfer.
int transferIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QByteArray certificateSha256(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// The hash of the DER SubjectPublicKeyInfo, as libcurl's public key pins use.
QByteArray publicKeySha256(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0)
        return {};
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    return hash;
}

// A reply line that ends its reply ("250 ok", not "250-more").
bool isFinalReplyLine(const QByteArray &line)
{
    return line.size() >= 3 && (line.size() == 3 || line.at(3) == ' ');
}

// A line of the hello's answer that offers SMTPUTF8 ("250-SMTPUTF8").
bool isSmtpUtf8Offer(const QByteArray &line)
{
    return line.size() >= 12 && line.startsWith("250") && line.mid(4).trimmed().toUpper() == "SMTPUTF8";
}

// An address as MAIL FROM and RCPT TO carry it: the domain in ASCII form.
QByteArray envelopeAddress(const QString &address)
{
    return '<' + AddressUtils::asciiAddress(address).toUtf8() + '>';
}

} // namespace

curl_socket_t SmtpTransfer::openSocket(void *self, curlsocktype purpose, curl_sockaddr *address)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address->addr)->sin6_addr, text, sizeof text);
    emit t->client->status(SmtpClient::tr("Соединение с %1…").arg(QLatin1StringView(text)));
    t->lastSocket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return t->lastSocket;
}

int SmtpTransfer::closeSocket(void *self, curl_socket_t socket)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    // Sockets of attempts that never connected close without a word.
    const bool wasConnected
        = socket == t->cutSocket || getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
    if (wasConnected)
        t->announceDisconnecting();
    if (socket == t->lastSocket)
        t->lastSocket = CURL_SOCKET_BAD;
    if (socket == t->cutSocket)
        t->cutSocket = CURL_SOCKET_BAD;
    const int result = close(socket);
    if (wasConnected)
        t->announceDisconnected();
    return result;
}

int SmtpTransfer::debug(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    const QByteArrayView text(data, qsizetype(size));
    if (type == CURLINFO_HEADER_OUT)
        t->commandOut(text);
    else if (type == CURLINFO_HEADER_IN)
        t->replyIn(text.trimmed().toByteArray());
    return 0;
}

void SmtpTransfer::commandOut(QByteArrayView text)
{
    // Every line out, a command or an authentication answer, waits for a reply.
    client->replyWaitBegins();
    // Only known command verbs are kept: the lines that follow AUTH carry
    // the credentials.
    static constexpr const char *verbs[]
        = { "EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP" };
    const qsizetype space = text.indexOf(' ');
    const QByteArray word = text.first(space < 0 ? text.size() : space).trimmed().toByteArray().toUpper();
    lastVerb.clear();
    for (const char *verb : verbs)
        if (word == verb)
            lastVerb = word;
    if (lastVerb == "QUIT")
        announceDisconnecting();
    if (lastVerb == "EHLO" || lastVerb == "HELO")
        smtpUtf8Offered = false; // STARTTLS makes the client say hello again
    if (lastVerb == "STARTTLS")
        startTlsSent = true;
}

void SmtpTransfer::replyIn(const QByteArray &line)
{
    if (overlongReply)
        return;
    // libcurl keeps only the start of an overlong line; the line and the
    // reply are held to the mail transaction's bounds all the same.
    replyBytes += line.size() + 2;
    if (!transaction
        && (line.size() + 2 > SmtpMailTransaction::MaxReplyLineBytes
            || replyBytes > SmtpMailTransaction::MaxReplyBytes)) {
        // Inside libcurl: the connection is cut now, the transfer taken out
        // from the event loop.
        overlongReply = true;
        cutConnection();
        QMetaObject::invokeMethod(
            client,
            [client = client, self = this] {
                if (client->m_transfer.get() == self)
                    client->stopTransfer(SmtpClient::Stop::ReplyTooLong);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!connected) {
        connected = true;
        emit client->status(SmtpClient::tr("Соединение установлено."));
    }
    // The answer to QUIT would hide the refusal that ended the exchange.
    if (!line.isEmpty() && lastVerb != "QUIT") {
        lastReply = line;
        lastReplyVerb = lastVerb;
    }
    if (lastVerb == "EHLO" && isSmtpUtf8Offer(line))
        smtpUtf8Offered = true;
    if (!isFinalReplyLine(line))
        return;
    replyBytes = 0;
    const bool letterAnswer = letterOutAt >= 0 && letterReplyAt < 0 && lastVerb != "QUIT";
    if (letterAnswer)
        letterReplyAt = clock.elapsed();
    // The conversation is over: the letter's answer, or a refusal that ends
    // it. The connection is closed without a QUIT answer to wait for (the
    // server has had its say); the mail transaction says QUIT first.
    const bool refusal = (line.startsWith('4') || line.startsWith('5'))
        && (lastVerb == "MAIL" || lastVerb == "RCPT" || lastVerb == "DATA");
    if ((letterAnswer || refusal) && !transaction)
        cutConnection();
    // The TLS handshake after "220" to STARTTLS counts as one more wait.
    const bool handshake = lastVerb == "STARTTLS" && line.startsWith("220");
    if (handshake)
        client->replyWaitBegins();
    else
        client->replyWaitEnds();
    // Only the last line of a multi-line answer completes the hello.
    if ((lastVerb == "EHLO" || lastVerb == "HELO") && line.startsWith("250"))
        helloDone = true;
}

qint64 SmtpTransfer::readLetter(qint64 offset, char *buffer, qint64 max)
{
    beginWork();
    const qint64 n = qMin(max, size - offset);
    if (n <= 0 || message->readWire(offset, buffer, n) != n) {
        readFailed = true;
        return -1;
    }
    sent = offset + n;
    // The range counts the letter after its header block: so do the
    // positions, up to the range itself once the last byte is out.
    emit client->work(sent == size ? range : qMax<qint64>(0, sent - headerSize));
    if (sent == size)
        endWork();
    return n;
}

void SmtpTransfer::transactionEnded(CURLcode code)
{
    client->transactionEnded(code);
}

void SmtpTransfer::replyTooLong()
{
    overlongReply = true;
    client->stopTransfer(SmtpClient::Stop::ReplyTooLong);
}

CURLcode SmtpTransfer::sslContext(CURL *, void *context, void *self)
{
    auto *ctx = static_cast<SSL_CTX *>(context);
    auto *t = static_cast<SmtpTransfer *>(self);
    SSL_CTX_set_ex_data(ctx, transferIndex(), t);
    // libcurl has set its own mode (verification off for a pinned server);
    // the callback sees every certificate either way, and with a pin it
    // decides alone.
    const int mode = t->pin.isEmpty() ? SSL_CTX_get_verify_mode(ctx) : SSL_VERIFY_PEER;
    SSL_CTX_set_verify(ctx, mode, &SmtpTransfer::verifyPeer);
    SSL_CTX_set_info_callback(ctx, &SmtpTransfer::tlsInfo);
    // The sessions the server hands out go to the run's cache, not libcurl's.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx, &SmtpTransfer::newSession);
    return CURLE_OK;
}

int SmtpTransfer::newSession(SSL *ssl, SSL_SESSION *session)
{
    auto *t = static_cast<SmtpTransfer *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex()));
    // Only a connection that passed its checks leaves a session for others.
    if (!t || !t->sessions || t->pinMismatch || t->resumedUntrusted || !SSL_SESSION_is_resumable(session))
        return 0;
    t->sessions->store(t->sessionKey, session);
    return 1; // the cache keeps the reference
}

void SmtpTransfer::tlsInfo(const SSL *ssl, int where, int)
{
    auto *t = static_cast<SmtpTransfer *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex()));
    if (!t)
        return;
    if ((where & SSL_CB_HANDSHAKE_START) && SSL_in_before(ssl) && t->sessions) {
        // The client hello is not made yet: it offers a session the server handed out before.
        if (SSL_SESSION *session = t->sessions->take(t->sessionKey)) {
            SSL_set_session(const_cast<SSL *>(ssl), session); // holds a reference of its own
            SSL_SESSION_free(session);
        }
        return;
    }
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    // A resumed session skipped verifyPeer(): its certificate is the one of
    // the session's first handshake, checked here against this connection's
    // pin, or against that handshake's verification result. Nothing of the
    // conversation has gone through TLS yet.
    X509 *certificate = SSL_get1_peer_certificate(ssl);
    if (!certificate)
        return;
    if (!t->peer)
        t->peer = certificate;
    else
        X509_free(certificate);
    bool refused = false;
    if (!t->pin.isEmpty()) {
        const bool match = certificateSha256(t->peer) == t->pin.sha256
            && (t->pin.publicKeySha256.isEmpty() || publicKeySha256(t->peer) == t->pin.publicKeySha256);
        if (!match) {
            t->pinMismatch = true;
            refused = true;
        }
    } else if (SSL_session_reused(const_cast<SSL *>(ssl))) {
        const long result = SSL_get_verify_result(ssl);
        if (result != X509_V_OK) {
            if (t->verifyError == X509_V_OK)
                t->verifyError = int(result);
            t->resumedUntrusted = true;
            refused = true;
        }
    }
    if (refused)
        t->cutConnection();
}

int SmtpTransfer::verifyPeer(int preverifyOk, X509_STORE_CTX *store)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *t = ssl ? static_cast<SmtpTransfer *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex()))
                  : nullptr;
    if (!t)
        return 0;
    if (!preverifyOk && t->verifyError == X509_V_OK)
        t->verifyError = X509_STORE_CTX_get_error(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509 *certificate = X509_STORE_CTX_get_current_cert(store);
    if (depth == 0 && certificate && !t->peer) {
        X509_up_ref(certificate);
        t->peer = certificate;
    }
    if (t->pin.isEmpty())
        return preverifyOk;
    // A pinned server: its own certificate must be exactly the accepted one;
    // what vouches for it (nothing, for a self-signed one) does not matter.
    if (depth > 0)
        return 1;
    const bool match = certificate && certificateSha256(certificate) == t->pin.sha256
        && (t->pin.publicKeySha256.isEmpty() || publicKeySha256(certificate) == t->pin.publicKeySha256);
    if (!match)
        t->pinMismatch = true;
    return match ? 1 : 0;
}

namespace {

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// The user's words for what went wrong; libcurl's own text follows them.
QString summaryOf(CURLcode code)
{
    if (isTlsFailure(code))
        return u"Не удалось установить защищённое соединение"_s;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"Имя сервера не найдено"_s;
    case CURLE_COULDNT_CONNECT:
        return u"Сервер не принимает соединение"_s;
    case CURLE_OPERATION_TIMEDOUT:
        return u"Сервер не ответил вовремя"_s;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return u"Сервер не принял логин или пароль"_s;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return u"Соединение с сервером прервано"_s;
    case CURLE_WEIRD_SERVER_REPLY:
        return u"Сервер ответил не по протоколу SMTP"_s;
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
        return u"Сервер не принял письмо"_s;
    default:
        return u"Ошибка SMTP"_s;
    }
}

// What a refusal the server explains in its own words came at, in place of
// libcurl's English words for it.
QString refusedStep(const QByteArray &verb, CURLcode code)
{
    if (code == CURLE_OPERATION_TIMEDOUT)
        return SmtpClient::tr("сервер не ответил вовремя");
    if (code == CURLE_LOGIN_DENIED || code == CURLE_AUTH_ERROR || verb == "AUTH")
        return SmtpClient::tr("вход не выполнен");
    if (verb == "RCPT")
        return SmtpClient::tr("получатель не принят");
    if (verb == "MAIL")
        return SmtpClient::tr("отправитель не принят");
    if (verb == "DATA")
        return SmtpClient::tr("письмо не принято");
    if (verb == "EHLO" || verb == "HELO")
        return SmtpClient::tr("приветствие не принято");
    if (verb == "STARTTLS")
        return SmtpClient::tr("шифрование не включено");
    if (verb.isEmpty())
        return SmtpClient::tr("сервер не принял соединение");
    return SmtpClient::tr("команда %1 не выполнена").arg(QString::fromLatin1(verb));
}

// A server's words go into the report as one plain line.
QString printable(QByteArrayView bytes)
{
    QString text = QString::fromUtf8(bytes.first(qMin(bytes.size(), qsizetype(300))));
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return text;
}

QString ehloName()
{
    const QString name = QSysInfo::machineHostName();
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.')
            return u"localhost"_s;
    return name.isEmpty() ? u"localhost"_s : name;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("SmtpClient", text);
}

// The addresses of the envelope whose local part is beyond ASCII.
QStringList smtpUtf8Addresses(const MailMessage &message)
{
    QStringList found;
    for (const QString &address : QStringList { message.fromAddress() } + message.recipientAddresses()) {
        if (AddressUtils::needsSmtpUtf8(address))
            found.append(address);
    }
    return found;
}

bool needsSmtpUtf8(const MailMessage &message)
{
    return !smtpUtf8Addresses(message).isEmpty();
}

QString smtpUtf8Refusal(const MailMessage &message)
{
    return tr("Сервер не принимает адреса с буквами не латиницей до «@» (он не предлагает SMTPUTF8): %1. "
              "Письмо не отправлено; попросите адрес, записанный латиницей, или отправьте через сервер, "
              "который принимает такие адреса.")
        .arg(printable(smtpUtf8Addresses(message).join(u", "_s).toUtf8()));
}

// The certificate hooks take an OpenSSL context; another TLS library in
// libcurl would hand over something else.
bool curlUsesOpenSsl()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
}

QString nameText(const X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const QString text = QString::fromUtf8(data, qsizetype(size));
    BIO_free(bio);
    return text;
}

QDateTime timeOf(const ASN1_TIME *time)
{
    tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
        QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

// Why the handshake did not trust the certificate, in the user's words.
QString untrustedReason(int verifyError, bool pinMismatch)
{
    if (pinMismatch)
        return tr("это не тот сертификат, который вы приняли для этого сервера");
    switch (verifyError) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return tr("сертификат подписан самим сервером, его не заверил ни один известный центр сертификации");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return tr("сертификат выдан неизвестным центром сертификации");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return tr("срок действия сертификата истёк");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return tr("срок действия сертификата ещё не начался");
    case X509_V_OK:
        // The chain was fine, so the name was not.
        return tr("сертификат выдан для сервера с другим именем");
    default:
        // OpenSSL's words for it are English: the log has them.
        qCDebug(smtpLog) << "certificate check:" << X509_verify_cert_error_string(verifyError);
        return tr("сертификат не прошёл проверку (код ошибки OpenSSL %1)").arg(verifyError);
    }
}

CertificateDetails detailsOf(X509 *certificate, const QString &host, int port)
{
    CertificateDetails details;
    details.host = host;
    details.port = port;
    details.subject = nameText(X509_get_subject_name(certificate));
    details.issuer = nameText(X509_get_issuer_name(certificate));
    details.validFrom = timeOf(X509_get0_notBefore(certificate));
    details.validUntil = timeOf(X509_get0_notAfter(certificate));
    details.pin.sha256 = certificateSha256(certificate);
    details.pin.publicKeySha256 = publicKeySha256(certificate);
    return details;
}

} // namespace

SmtpClient::SmtpClient(QObject *parent)
    : QObject(parent)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    for (QTimer *timer : { &m_connectTimer, &m_replyTimer, &m_stallTimer })
        timer->setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        // The last word from the socket may still be on its way in.
        transferActivity();
        if (m_transfer && !m_transfer->tcpUp)
            stopTransfer(Stop::ConnectBound);
    });
    connect(&m_replyTimer, &QTimer::timeout, this, [this] { stopTransfer(Stop::ReplyBound); });
    connect(&m_stallTimer, &QTimer::timeout, this, &SmtpClient::checkStall);
}

SmtpClient::~SmtpClient()
{
    if (m_transfer) {
        m_transfer->cutConnection();
        if (m_transfer->transaction)
            m_transfer->transaction->stop();
        m_driver->remove(m_transfer->curl.get());
    }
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

void SmtpClient::setDriver(std::shared_ptr<CurlMultiDriver> driver)
{
    Q_ASSERT(!m_transfer);
    m_driver = std::move(driver);
}

std::shared_ptr<CurlMultiDriver> SmtpClient::driver()
{
    if (!m_driver)
        m_driver = std::make_shared<CurlMultiDriver>();
    return m_driver;
}

void SmtpClient::refuse(SendOutcome::Kind kind, const QString &text)
{
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.text = PasswordMask::apply(PasswordMask::apply(text, m_password), m_bearerToken);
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
        return refuse(SendOutcome::Kind::ConnectionFailed, u"Не указан SMTP-сервер."_s);
    if (m_port < 1 || m_port > 65535)
        return refuse(SendOutcome::Kind::ConnectionFailed,
            u"%1 — недопустимый номер порта SMTP-сервера."_s.arg(m_port));

    const QByteArray hostBytes = host.toUtf8();
    unsigned char binary[sizeof(in6_addr)];
    const bool ipv4 = inet_pton(AF_INET, hostBytes.constData(), binary) == 1;
    const bool ipv6 = !ipv4 && inet_pton(AF_INET6, hostBytes.constData(), binary) == 1;
    bool ascii = true;
    for (QChar c : host)
        ascii = ascii && c.unicode() < 0x80;
    QByteArray urlHost = ipv6 ? '[' + hostBytes + ']' : ascii ? hostBytes : QUrl::toAce(host);
    if (!ipv6) {
        for (char c : urlHost)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
                urlHost.clear();
    }
    if (urlHost.isEmpty())
        return refuse(SendOutcome::Kind::ConnectionFailed,
            u"«%1» — недопустимое имя SMTP-сервера."_s.arg(printable(hostBytes)));

    if (!message.isRendered())
        return refuse(SendOutcome::Kind::DeliveryFailed, u"Письмо не составлено."_s);
    const QStringList recipients = message.recipientAddresses();
    if (recipients.isEmpty())
        return refuse(SendOutcome::Kind::DeliveryFailed, u"У письма нет получателя."_s);
    if (!m_pin.isEmpty() && !curlUsesOpenSsl())
        return refuse(SendOutcome::Kind::ConnectionFailed,
            tr("Принятый сертификат сервера нельзя проверить: библиотека libcurl собрана без OpenSSL."));

    auto transfer = std::make_unique<SmtpTransfer>();
    SmtpTransfer &t = *transfer;
    t.client = this;
    t.message = &message;
    t.host = host;
    t.size = message.wireSize();
    t.headerSize = message.headerSize();
    t.range = t.size - t.headerSize + 3; // and the closing ".\r\n"
    t.pin = m_pin;
    t.boundMs = m_timeoutMs > 0 ? m_timeoutMs : DefaultBoundMs;
    t.connectBoundMs = qMax(MinimumConnectBoundMs, t.boundMs);
    t.implicitTls = m_security == ConnectionSecurity::ImplicitTls
        || (m_security == ConnectionSecurity::Auto && m_port == 465);
    long useSsl = CURLUSESSL_NONE;
    switch (m_security) {
    case ConnectionSecurity::Auto:
        // Without STARTTLS the password would go out in the clear: with a
        // login, TLS is required; without one, plain SMTP will do.
        useSsl = m_authenticate ? CURLUSESSL_ALL : CURLUSESSL_TRY;
        break;
    case ConnectionSecurity::StartTls:
    case ConnectionSecurity::ImplicitTls:
        useSsl = CURLUSESSL_ALL;
        break;
    case ConnectionSecurity::None:
        useSsl = CURLUSESSL_NONE;
        break;
    }
    t.clock.start();
    t.url = (t.implicitTls ? "smtps://" : "smtp://") + urlHost + ':' + QByteArray::number(m_port) + '/'
        + QUrl::toPercentEncoding(ehloName());
    t.from = envelopeAddress(message.fromAddress());
    for (const QString &address : recipients)
        t.rcpt.append(envelopeAddress(address));
    t.needsSmtpUtf8 = needsSmtpUtf8(message);
    if (m_connectPort > 0 && m_connectPort <= 65535) {
        // Any host, any port: same host, the other port.
        t.connectTo.reset(
            curl_slist_append(nullptr, (":::" + QByteArray::number(m_connectPort)).constData()));
    }
    t.username = m_username.toUtf8();
    t.password = m_password.toUtf8();
    t.bearer = m_bearerToken.toUtf8();
    t.caFile = m_extraCaFile.isEmpty() ? QByteArray() : m_extraCaFile.toLocal8Bit();
    t.pinnedKey
        = m_pin.publicKeySha256.isEmpty() ? QByteArray() : "sha256//" + m_pin.publicKeySha256.toBase64();

    t.curl.reset(curl_easy_init());
    if (!t.curl)
        return refuse(
            SendOutcome::Kind::ConnectionFailed, u"Не удалось подготовить соединение с SMTP-сервером."_s);
    CURL *c = t.curl.get();
    curl_easy_setopt(c, CURLOPT_URL, t.url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (t.connectTo)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, t.connectTo.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errors);
    // One connection per delivery, never one from a cache. libcurl connects,
    // says hello, starts TLS and signs in; the mail transaction is the
    // program's own (SmtpMailTransaction), and the connection is closed
    // when it ends.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    // TLS sessions are resumed from the driver's cache (see sslContext());
    // libcurl's own would miss every STARTTLS connection.
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
    if (!t.caFile.isEmpty()) {
        // CAINFO replaces the default bundle; the hashed system directory
        // keeps the system's authorities trusted alongside the extra file.
        curl_easy_setopt(c, CURLOPT_CAINFO, t.caFile.constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (curlUsesOpenSsl()) {
        // Sees the server's certificate during the handshake: its details
        // when it is not trusted, and the only check for a pinned server.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &SmtpTransfer::sslContext);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
        t.sessions = &driver()->tlsSessions();
        // One session per server and trust setting; the certificate a
        // resumed session carries is checked against this connection's pin
        // in tlsInfo().
        t.sessionKey = urlHost + ':' + QByteArray::number(m_port) + ':' + QByteArray::number(m_connectPort)
            + ':' + QByteArray::number(int(m_security)) + ':' + t.caFile;
    }
    if (!m_pin.isEmpty()) {
        // A pinned certificate is accepted for what it is, not for who
        // vouches for it or which name it carries; the handshake fails on
        // any other certificate before a command goes through TLS.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        if (!t.pinnedKey.isEmpty())
            curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, t.pinnedKey.constData());
    }
    // The TCP connection and every reply have bounds of their own, timers
    // below; libcurl's connect timeout also covers every reply up to the end
    // of the authentication, so it only backs them.
    const qint64 outerBoundMs = qint64(t.connectBoundMs) + 8 * qint64(t.boundMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(outerBoundMs));
    // libcurl's own bound on each reply up to the sign-in backs the timers.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((t.boundMs + 999) / 1000));
    if (m_authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, t.username.constData());
        if (t.bearer.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PASSWORD, t.password.constData());
        } else {
            // The token mechanisms only: no PLAIN or LOGIN with an empty password.
            curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, t.bearer.constData());
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=OAUTHBEARER;AUTH=XOAUTH2");
        }
    }
    // The debug channel shows the server's replies (for failure reasons and
    // the reply waits) and the command verbs; nothing is printed.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &SmtpTransfer::debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &SmtpTransfer::openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &SmtpTransfer::closeSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &t);

    m_busy = true;
    m_transfer = std::move(transfer);
    if (!ipv4 && !ipv6)
        emit status(tr("Поиск адреса сервера %1…").arg(host));
    m_connectTimer.start(t.connectBoundMs);
    if (!driver()->add(c, this)) {
        m_connectTimer.stop();
        m_transfer.reset();
        m_busy = false;
        return refuse(
            SendOutcome::Kind::ConnectionFailed, u"Не удалось подготовить соединение с SMTP-сервером."_s);
    }
}

void SmtpClient::cancel()
{
    if (!m_transfer)
        return;
    // Not from inside libcurl: the transfer is silenced now and taken out
    // as soon as libcurl returns to the event loop.
    if (m_driver->insideCurl()) {
        m_transfer->cutConnection();
        QMetaObject::invokeMethod(this, &SmtpClient::cancel, Qt::QueuedConnection);
        return;
    }
    stopTransfer(Stop::Cancelled);
}

void SmtpClient::replyWaitBegins()
{
    if (m_transfer)
        m_replyTimer.start(m_transfer->boundMs);
}

void SmtpClient::replyWaitEnds()
{
    m_replyTimer.stop();
}

void SmtpClient::checkStall()
{
    SmtpTransfer *t = m_transfer.get();
    if (!t)
        return;
    transferActivity();
    // A server that stops reading in the middle of the data, or never
    // answers its end, is given up after the reply wait.
    const qint64 still = t->clock.elapsed() - t->lastMoved;
    if (still >= t->boundMs)
        stopTransfer(Stop::Stalled);
    else
        m_stallTimer.start(int(t->boundMs - still));
}

void SmtpClient::transferActivity()
{
    SmtpTransfer *t = m_transfer.get();
    if (!t)
        return;
    CURL *c = t->curl.get();
    if (!t->tcpUp) {
        curl_off_t since = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &since);
        // libcurl tells the time of the TCP connection only once TLS from
        // the first byte is up too; the socket itself knows it sooner.
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        const bool socketConnected = t->implicitTls && t->lastSocket != CURL_SOCKET_BAD
            && getpeername(t->lastSocket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
        if (since > 0 || socketConnected) {
            t->tcpUp = true;
            m_connectTimer.stop();
            // The handshake of implicit TLS, or else the greeting, is the
            // first wait for the server.
            if (!t->connected)
                replyWaitBegins();
        }
    }
    if (t->tcpUp && t->implicitTls && !t->tlsUp) {
        curl_off_t since = 0;
        curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &since);
        if (since > 0) {
            t->tlsUp = true;
            // The greeting has a whole wait of its own.
            if (!t->connected)
                replyWaitBegins();
        }
    }
}

void SmtpClient::transferDone(CURLcode code)
{
    complete(Stop::No, code);
}

void SmtpClient::transferConnected()
{
    SmtpTransfer &t = *m_transfer;
    CURL *c = t.curl.get();
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        m_driver->remove(c);
        return complete(Stop::No, CURLE_RECV_ERROR);
    }
    // The server's last hello is answered: a missing SMTPUTF8 is known
    // before a word of the envelope goes out.
    if (t.needsSmtpUtf8 && !t.smtpUtf8Offered) {
        t.smtpUtf8Missing = true;
        return stopTransfer(Stop::NoSmtpUtf8);
    }
    QByteArray mail = "MAIL FROM:" + t.from;
    if (t.needsSmtpUtf8)
        mail += " SMTPUTF8";
    t.transaction = new SmtpMailTransaction(c, socket, t);
    t.transaction->start(mail, t.rcpt, t.size);
}

void SmtpClient::transactionEnded(CURLcode code)
{
    if (!m_transfer)
        return;
    // A polite end, not waited for: the server may log the session as
    // closed rather than lost. Nothing else goes out after it.
    size_t sent = 0;
    curl_easy_send(m_transfer->curl.get(), "QUIT\r\n", 6, &sent);
    // Taking the handle out closes the connection libcurl kept for us.
    m_transfer->cutConnection();
    m_driver->remove(m_transfer->curl.get());
    complete(Stop::No, code);
}

void SmtpClient::stopTransfer(Stop why)
{
    if (!m_transfer)
        return;
    // Closing the connection would otherwise send QUIT and wait for its
    // answer from the very server that stopped answering.
    m_transfer->cutConnection();
    if (m_transfer->transaction)
        m_transfer->transaction->stop();
    m_driver->remove(m_transfer->curl.get());
    complete(why, CURLE_OK);
}

void SmtpClient::complete(Stop stop, CURLcode code)
{
    // libcurl's own bound on a reply may come first; it is the same wait.
    if (stop == Stop::No && code == CURLE_OPERATION_TIMEDOUT && m_replyTimer.isActive())
        stop = Stop::ReplyBound;
    m_connectTimer.stop();
    m_replyTimer.stop();
    m_stallTimer.stop();
    SmtpTransfer &t = *m_transfer;
    if (code != CURLE_OK && t.curl) {
        // libcurl refuses replies beyond its own bound (300 KiB of them in
        // all), reading them in one go, before the check in replyIn() can
        // cut the connection. A handful of replies that each keep to the
        // bound come nowhere near this.
        long replyBytes = 0;
        curl_easy_getinfo(t.curl.get(), CURLINFO_HEADER_SIZE, &replyBytes);
        if (replyBytes > 4 * SmtpMailTransaction::MaxReplyBytes)
            t.overlongReply = true;
    }
    t.curl.reset(); // closes whatever is still open
    t.password.fill('\0');
    t.bearer.fill('\0');
    t.username.fill('\0');
    t.endWork();
    t.announceDisconnected();
    const SendOutcome outcome = outcomeOf(stop, code);
    m_transfer.reset();
    m_busy = false;
    emit finished(outcome);
}

SendOutcome SmtpClient::outcomeOf(Stop stop, CURLcode code) const
{
    const SmtpTransfer &t = *m_transfer;
    SendOutcome out;
    auto fail = [&](SendOutcome::Kind kind, const QString &text) {
        out.kind = kind;
        out.text = PasswordMask::apply(PasswordMask::apply(text, m_password), m_bearerToken);
        return out;
    };
    // The whole letter went out: without the server's answer in time (a late
    // one is not taken), the server may have kept it. Only a failed write
    // means the closing "." never reached it.
    const bool answeredInTime = t.letterReplyAt >= 0 && t.letterReplyAt - t.letterOutAt <= t.boundMs;
    if (t.letterOutAt >= 0 && !answeredInTime && !(stop == Stop::No && code == CURLE_SEND_ERROR)) {
        return fail(SendOutcome::Kind::Unknown,
            tr("Письмо передано целиком, но сервер не подтвердил его приём за %1 мс или оборвал "
               "соединение. Сервер мог принять письмо, поэтому повторно оно не отправляется; "
               "уточните у получателя, дошло ли оно.")
                .arg(t.boundMs));
    }
    switch (stop) {
    case Stop::No:
        break;
    case Stop::Cancelled:
        return fail(SendOutcome::Kind::Cancelled, u"Отправка отменена."_s);
    case Stop::ConnectBound:
        return fail(SendOutcome::Kind::ConnectionFailed,
            tr("Сервер не принял соединение за %1 мс. Проверьте имя сервера, порт и подключение к сети.")
                .arg(t.connectBoundMs));
    case Stop::ReplyBound:
        if (t.implicitTls && t.tcpUp && !t.tlsUp)
            return fail(SendOutcome::Kind::ConnectionFailed,
                tr("Сервер не завершил установку защищённого соединения за %1 мс; соединение закрыто. "
                   "Проверьте порт и «Защита соединения»: «SSL/TLS» нужна только серверу, который ждёт "
                   "шифрования с первого байта.")
                    .arg(t.boundMs));
        out.transient = t.helloDone;
        return fail(t.helloDone ? SendOutcome::Kind::DeliveryFailed : SendOutcome::Kind::ConnectionFailed,
            tr("Сервер не ответил за %1 мс; соединение закрыто. Если сервер медленный, увеличьте время "
               "ожидания ответа.")
                .arg(t.boundMs));
    case Stop::Stalled:
        out.transient = true;
        return fail(SendOutcome::Kind::DeliveryFailed,
            u"Сервер не принимал письмо и не отвечал %1 мс; соединение закрыто."_s.arg(t.boundMs));
    case Stop::NoSmtpUtf8:
        return fail(SendOutcome::Kind::DeliveryFailed, smtpUtf8Refusal(*t.message));
    case Stop::ReplyTooLong:
        break;
    }
    if (t.overlongReply) {
        // Not a server to talk to, for this letter or the next: after the
        // hello it counts as a connection that failed, which may pause the run.
        out.transient = t.helloDone;
        return fail(t.helloDone ? SendOutcome::Kind::DeliveryFailed : SendOutcome::Kind::ConnectionFailed,
            tr("Сервер прислал ответ длиннее допустимого (строка больше %1 байт или ответ больше %2 байт); "
               "соединение закрыто. Проверьте, что указан SMTP-сервер и его порт.")
                .arg(SmtpMailTransaction::MaxReplyLineBytes)
                .arg(SmtpMailTransaction::MaxReplyBytes));
    }
    if (t.smtpUtf8Missing)
        return fail(SendOutcome::Kind::DeliveryFailed, smtpUtf8Refusal(*t.message));
    if (code == CURLE_OK)
        return out;
    if (t.readFailed)
        return fail(SendOutcome::Kind::DeliveryFailed,
            tr("Не удалось прочитать вложение из временной папки во время отправки. Проверьте место на "
               "диске и запустите рассылку снова."));

    if (t.peer && (code == CURLE_PEER_FAILED_VERIFICATION || t.pinMismatch || t.resumedUntrusted)) {
        out.certificate = detailsOf(t.peer, t.host, m_port);
        out.certificate.changed = t.pinMismatch;
        out.certificate.reason = untrustedReason(t.verifyError, t.pinMismatch);
        const QString text = t.pinMismatch
            ? tr("Сертификат сервера %1:%2 изменился: %3. Отпечаток SHA-256 нового сертификата: %4. "
                 "Если администратор сервера не сообщал о замене сертификата, не принимайте его.")
            : tr("Сертификат сервера %1:%2 не заслуживает доверия: %3. Отпечаток SHA-256: %4. "
                 "Примите сертификат, только если отпечаток совпадает с тем, что сообщил "
                 "администратор сервера.");
        return fail(SendOutcome::Kind::UntrustedCertificate,
            text.arg(t.host).arg(m_port).arg(out.certificate.reason, out.certificate.fingerprintSha256()));
    }
    if (code == CURLE_USE_SSL_FAILED && !t.startTlsSent) {
        // The server did not offer STARTTLS; nothing was sent but the hello.
        if (m_security == ConnectionSecurity::Auto)
            return fail(SendOutcome::Kind::ConnectionFailed,
                tr("Сервер не предлагает шифрование, пароль не отправлен. Если вы доверяете сети, "
                   "выберите «Нет» в «Защита соединения»."));
        return fail(SendOutcome::Kind::ConnectionFailed,
            tr("Сервер не предлагает шифрование STARTTLS. Выберите в «Защита соединения» другой способ: "
               "«SSL/TLS», если сервер ждёт шифрования с первого байта, или «Нет»."));
    }

    // libcurl's own words are English: they go to the debug log only
    // (QT_LOGGING_RULES="tarnwick.smtp.debug=true"), the user reads Russian.
    qCDebug(smtpLog).noquote() << "libcurl" << int(code)
                               << (t.errors[0] ? printable(t.errors)
                                               : QString::fromUtf8(curl_easy_strerror(code)));
    QString reason;
    if (t.lastReply.startsWith('4') || t.lastReply.startsWith('5')) {
        out.replyCode = t.lastReply.left(3).toInt();
        // The server's words say why; libcurl's English tail ("RCPT failed:
        // 550") would only repeat them, so the step that failed is named instead.
        const QString summary = code == CURLE_LOGIN_DENIED ? summaryOf(code) : tr("Сервер отказал");
        reason = u"%1: %2 (%3)"_s.arg(summary, printable(t.lastReply), refusedStep(t.lastReplyVerb, code));
    } else {
        reason = code == CURLE_COULDNT_RESOLVE_HOST
            ? tr("%1: %2").arg(summaryOf(code), t.host)
            : tr("%1 (%2, порт %3)").arg(summaryOf(code), t.host).arg(m_port);
    }
    const bool connectionFailure = !t.helloDone || isTlsFailure(code);
    // The sign-in was refused (or no way to sign in was left): the next
    // letters would be refused the same. A 4xx reply asks to try later.
    out.loginRefused = code == CURLE_LOGIN_DENIED && !(out.replyCode >= 400 && out.replyCode < 500);
    out.transient = out.replyCode == 0
        && (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR
            || code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE);
    return fail(
        connectionFailure ? SendOutcome::Kind::ConnectionFailed : SendOutcome::Kind::DeliveryFailed, reason);
}
