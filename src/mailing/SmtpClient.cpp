// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpClient.h"

#include "AddressUtils.h"
#include "MailMessage.h"
#include "PasswordMask.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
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

// The state of one send(), shared with libcurl's callbacks.
struct SmtpTransfer
{
    SmtpClient *client = nullptr;
    const MailMessage *message = nullptr;
    bool readFailed = false; // a cached attachment body could not be read
    qint64 size = 0;
    qint64 sent = 0;
    qint64 headerSize = 0;
    qint64 range = 0;
    bool workBegun = false;
    bool workEnded = false;
    curl_socket_t lastSocket = CURL_SOCKET_BAD; // the latest one opened
    bool tcpUp = false; // TCP connected (and, for implicit TLS, the handshake done)
    bool connected = false; // the server has spoken on the connection
    bool helloDone = false; // EHLO or HELO was answered with a final 250
    bool startTlsSent = false;
    bool disconnecting = false;
    bool disconnected = false;
    QElapsedTimer clock;
    // When the current wait for a reply began (clock ms), or -1.
    qint64 waitingSince = -1;
    // Once the data phase has begun, bytes must move at least every reply wait.
    curl_off_t uploaded = -1;
    qint64 lastMoved = 0;
    QByteArray lastVerb;
    QByteArray lastReply;
    // The command lastReply answered; empty for the greeting.
    QByteArray lastReplyVerb;
    // An address of the envelope has a local part beyond ASCII; the server's
    // latest hello offered SMTPUTF8; it did not, and the letter must not go.
    bool needsSmtpUtf8 = false;
    bool smtpUtf8Offered = false;
    bool smtpUtf8Missing = false;

    // The end of the letter. Once its last byte and the closing "." have
    // been written the server may hold the letter, whatever becomes of the
    // connection: only its answer in time tells that it did not.
    qint64 boundMs = 0;
    qint64 doubledDots = 0; // the lines libcurl starts with a second "."
    int lineEnd = 0; // how much of "\r\n" ends what was handed over: 0, 1 or 2
    qint64 written = 0; // bytes of the letter on the wire, dots doubled
    qint64 letterOutAt = -1; // clock ms when the whole letter was written
    qint64 letterReplyAt = -1; // clock ms of the answer to it

    // The TLS side: the pin to enforce, and what the handshake showed.
    CertificatePin pin;
    X509 *peer = nullptr; // the server's own certificate, once seen
    int verifyError = X509_V_OK; // the first verification error
    bool pinMismatch = false;

    ~SmtpTransfer()
    {
        if (peer)
            X509_free(peer);
    }

    void beginWork()
    {
        if (!workBegun) {
            workBegun = true;
            lastMoved = clock.elapsed();
            emit client->workBegin(range);
        }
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

    // Before a hello the offers are forgotten (STARTTLS makes the client
    // say hello again); when MAIL goes out the last hello has been answered,
    // so a missing SMTPUTF8 is known before any part of the letter is sent.
    void noteCommandForSmtpUtf8()
    {
        if (lastVerb == "EHLO" || lastVerb == "HELO")
            smtpUtf8Offered = false;
        else if (lastVerb == "MAIL" && needsSmtpUtf8 && !smtpUtf8Offered)
            smtpUtf8Missing = true;
    }

    static curl_socket_t openSocket(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int closeSocket(void *self, curl_socket_t socket);
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *self);
    static size_t read(char *buffer, size_t size, size_t count, void *self);
    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static CURLcode sslContext(CURL *, void *context, void *self);
    static int verifyPeer(int preverifyOk, X509_STORE_CTX *store);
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
    const bool wasConnected = getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
    if (wasConnected)
        t->announceDisconnecting();
    if (socket == t->lastSocket)
        t->lastSocket = CURL_SOCKET_BAD;
    const int result = close(socket);
    if (wasConnected)
        t->announceDisconnected();
    return result;
}

int SmtpTransfer::debug(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    const QByteArrayView text(data, qsizetype(size));
    if (type == CURLINFO_HEADER_OUT) {
        // Every line out, a command or an authentication answer, waits for a reply.
        t->waitingSince = t->clock.elapsed();
        // Only known command verbs are kept: the lines that follow AUTH carry
        // the credentials.
        static constexpr const char *verbs[]
            = { "EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP" };
        const qsizetype space = text.indexOf(' ');
        const QByteArray word = text.first(space < 0 ? text.size() : space).trimmed().toByteArray().toUpper();
        t->lastVerb.clear();
        for (const char *verb : verbs)
            if (word == verb)
                t->lastVerb = word;
        if (t->lastVerb == "QUIT")
            t->announceDisconnecting();
        t->noteCommandForSmtpUtf8();
        if (t->lastVerb == "STARTTLS")
            t->startTlsSent = true;
    } else if (type == CURLINFO_DATA_OUT) {
        // libcurl writes the closing "." right after the last byte of the
        // letter, then waits for the answer inside one call.
        t->written += qint64(size);
        if (t->letterOutAt < 0 && t->sent == t->size && t->written >= t->size + t->doubledDots) {
            t->letterOutAt = t->clock.elapsed();
            t->waitingSince = t->letterOutAt;
        }
    } else if (type == CURLINFO_HEADER_IN) {
        if (!t->connected) {
            t->connected = true;
            emit t->client->status(SmtpClient::tr("Соединение установлено."));
        }
        const QByteArray line = text.trimmed().toByteArray();
        // The answer to QUIT would hide the refusal that ended the exchange.
        if (!line.isEmpty() && t->lastVerb != "QUIT") {
            t->lastReply = line;
            t->lastReplyVerb = t->lastVerb;
        }
        if (t->lastVerb == "EHLO" && isSmtpUtf8Offer(line))
            t->smtpUtf8Offered = true;
        if (isFinalReplyLine(line)) {
            if (t->letterOutAt >= 0 && t->letterReplyAt < 0 && t->lastVerb != "QUIT")
                t->letterReplyAt = t->clock.elapsed();
            // The TLS handshake after "220" to STARTTLS counts as one more wait.
            const bool handshake = t->lastVerb == "STARTTLS" && line.startsWith("220");
            t->waitingSince = handshake ? t->clock.elapsed() : -1;
            // Only the last line of a multi-line answer completes the hello.
            if ((t->lastVerb == "EHLO" || t->lastVerb == "HELO") && line.startsWith("250"))
                t->helloDone = true;
        }
    }
    return 0;
}

size_t SmtpTransfer::read(char *buffer, size_t size, size_t count, void *self)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    t->beginWork();
    const qint64 n = qMin(qint64(size * count), t->size - t->sent);
    if (n <= 0) {
        // libcurl adds the closing "." line itself, right after this.
        if (!t->workEnded)
            emit t->client->work(t->range);
        t->endWork();
        return 0;
    }
    if (t->smtpUtf8Missing)
        return CURL_READFUNC_ABORT; // not a byte of a letter the server cannot take
    if (t->message->readWire(t->sent, buffer, n) != n) {
        t->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    // Counted as libcurl doubles them, so the end of the letter on the wire is known.
    for (qint64 i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '.' && t->lineEnd == 2)
            ++t->doubledDots;
        t->lineEnd = c == '\r' ? 1 : (c == '\n' && t->lineEnd == 1) ? 2 : 0;
    }
    t->sent += n;
    // The range counts the letter after its header block: so do the
    // positions. libcurl adds the closing "." line itself once the letter is
    // out, and may not ask for more after the last byte.
    emit t->client->work(t->sent == t->size ? t->range : qMax<qint64>(0, t->sent - t->headerSize));
    return size_t(n);
}

// libcurl waits for the answer to the closing "." and to QUIT inside one
// call, looking up about once a second: the wait is ended here.
int SmtpTransfer::progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    if (t->letterOutAt < 0)
        return 0;
    const bool late = t->waitingSince >= 0 && t->clock.elapsed() - t->waitingSince > t->boundMs;
    if (!late && !t->client->cancelRequested())
        return 0;
    // Nothing more is said on this connection: no QUIT to wait for again.
    if (t->lastSocket != CURL_SOCKET_BAD)
        shutdown(t->lastSocket, SHUT_RDWR);
    return 1;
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
    return CURLE_OK;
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

struct CurlEasyDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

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
        return tr("сертификат не прошёл проверку (%1)")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(verifyError)));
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
}

SmtpClient::~SmtpClient() = default;

bool SmtpClient::send(const MailMessage &message, SendOutcome *outcome)
{
    SendOutcome local;
    SendOutcome &out = outcome ? *outcome : local;
    out = {};
    auto fail = [&](SendOutcome::Kind kind, QString text) {
        out.kind = kind;
        out.text = PasswordMask::apply(text, m_password);
        return false;
    };

    const QString host = m_host.trimmed();
    if (host.isEmpty())
        return fail(SendOutcome::Kind::ConnectionFailed, u"Не указан SMTP-сервер."_s);
    if (m_port < 1 || m_port > 65535)
        return fail(SendOutcome::Kind::ConnectionFailed,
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
        return fail(SendOutcome::Kind::ConnectionFailed,
            u"«%1» — недопустимое имя SMTP-сервера."_s.arg(printable(hostBytes)));

    if (cancelRequested())
        return fail(SendOutcome::Kind::Cancelled, u"Отправка отменена."_s);
    if (!message.isRendered())
        return fail(SendOutcome::Kind::DeliveryFailed, u"Письмо не составлено."_s);
    const QStringList recipients = message.recipientAddresses();
    if (recipients.isEmpty())
        return fail(SendOutcome::Kind::DeliveryFailed, u"У письма нет получателя."_s);

    SmtpTransfer t;
    t.client = this;
    t.message = &message;
    t.size = message.wireSize();
    t.headerSize = message.headerSize();
    t.range = t.size - t.headerSize + 3; // and the closing ".\r\n"
    t.pin = m_pin;

    if (!m_pin.isEmpty() && !curlUsesOpenSsl())
        return fail(SendOutcome::Kind::ConnectionFailed,
            tr("Принятый сертификат сервера нельзя проверить: библиотека libcurl собрана без OpenSSL."));

    const int boundMs = m_timeoutMs > 0 ? m_timeoutMs : DefaultBoundMs;
    const int connectBoundMs = qMax(MinimumConnectBoundMs, boundMs);
    t.boundMs = boundMs;
    const bool implicitTls = m_security == ConnectionSecurity::ImplicitTls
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
    const QByteArray url = (implicitTls ? "smtps://" : "smtp://") + urlHost + ':' + QByteArray::number(m_port)
        + '/' + QUrl::toPercentEncoding(ehloName());
    const QByteArray from = envelopeAddress(message.fromAddress());
    std::unique_ptr<curl_slist, CurlListDeleter> rcpt;
    for (const QString &address : recipients)
        rcpt.reset(curl_slist_append(rcpt.release(), envelopeAddress(address).constData()));
    t.needsSmtpUtf8 = needsSmtpUtf8(message);
    std::unique_ptr<curl_slist, CurlListDeleter> connectTo;
    if (m_connectPort > 0 && m_connectPort <= 65535) {
        // Any host, any port: same host, the other port.
        connectTo.reset(curl_slist_append(nullptr, (":::" + QByteArray::number(m_connectPort)).constData()));
    }
    QByteArray username = m_username.toUtf8();
    QByteArray password = m_password.toUtf8();
    const QByteArray caFile = m_extraCaFile.isEmpty() ? QByteArray() : m_extraCaFile.toLocal8Bit();
    const QByteArray pinnedKey
        = m_pin.publicKeySha256.isEmpty() ? QByteArray() : "sha256//" + m_pin.publicKeySha256.toBase64();
    char errors[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!curl || !multi)
        return fail(
            SendOutcome::Kind::ConnectionFailed, u"Не удалось подготовить соединение с SMTP-сервером."_s);
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (connectTo)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    // One connection per call: never take one from a cache, never leave one there.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // A resumed TLS session would skip the certificate checks below.
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
    if (!caFile.isEmpty()) {
        // CAINFO replaces the default bundle; the hashed system directory
        // keeps the system's authorities trusted alongside the extra file.
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (curlUsesOpenSsl()) {
        // Sees the server's certificate during the handshake: its details
        // when it is not trusted, and the only check for a pinned server.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &SmtpTransfer::sslContext);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
    }
    if (!m_pin.isEmpty()) {
        // A pinned certificate is accepted for what it is, not for who
        // vouches for it or which name it carries; the handshake fails on
        // any other certificate before a command goes through TLS.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        if (!pinnedKey.isEmpty())
            curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, pinnedKey.constData());
    }
    // The TCP connection has its own bound, checked below; libcurl's connect
    // timeout also covers every reply up to the end of the authentication,
    // so it only backs the checks below.
    const qint64 outerBoundMs = qint64(connectBoundMs) + 8 * qint64(boundMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(outerBoundMs));
    // Whole seconds only; the reply wait itself is checked to the millisecond
    // below, and while libcurl waits for the answer to the letter's end (or to
    // QUIT) inside one call, this and the progress check bound that wait.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((boundMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &SmtpTransfer::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (m_authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, username.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // libcurl's largest upload buffer: a big attachment goes out in fewer
    // rounds of reading and dot-stuffing (5 MiB letters: 19 -> 31 a second).
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &SmtpTransfer::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    // The debug channel shows the server's replies (for failure reasons and
    // the reply waits) and the command verbs; nothing is printed.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &SmtpTransfer::debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &SmtpTransfer::openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &SmtpTransfer::closeSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &t);

    if (!ipv4 && !ipv6)
        emit status(tr("Поиск адреса сервера %1…").arg(host));

    // The multi interface with a short poll: the bounds and a cancel are
    // checked every tenth of a second, whatever the server does.
    enum class Stop { No, Cancelled, ConnectBound, ReplyBound, Stalled, NoSmtpUtf8 };
    Stop stop = Stop::No;
    CURLcode code = CURLE_OK;
    CURLM *m = multi.get();
    curl_multi_add_handle(m, c);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg *done = curl_multi_info_read(m, &left))
                if (done->msg == CURLMSG_DONE)
                    code = done->data.result;
            break;
        }
        if (cancelRequested()) {
            stop = Stop::Cancelled;
            break;
        }
        if (t.smtpUtf8Missing) {
            stop = Stop::NoSmtpUtf8;
            break;
        }
        const qint64 now = t.clock.elapsed();
        if (!t.tcpUp) {
            curl_off_t since = 0;
            curl_easy_getinfo(c, implicitTls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &since);
            if (since > 0) {
                t.tcpUp = true;
                // The greeting is the first reply waited for.
                if (t.waitingSince < 0 && !t.connected)
                    t.waitingSince = now;
            } else if (now > connectBoundMs) {
                stop = Stop::ConnectBound;
                break;
            }
        }
        if (t.waitingSince >= 0 && now - t.waitingSince > boundMs) {
            stop = Stop::ReplyBound;
            break;
        }
        if (t.workBegun) {
            // A server that stops reading in the middle of the data, or
            // never answers its end, is given up after the reply wait.
            curl_off_t uploaded = 0;
            curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            if (uploaded != t.uploaded) {
                t.uploaded = uploaded;
                t.lastMoved = now;
            } else if (now - t.lastMoved > boundMs) {
                stop = Stop::Stalled;
                break;
            }
        }
        curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    if (stop != Stop::No) {
        // Closing the connection would otherwise send QUIT and wait for its
        // answer from the very server that stopped answering.
        // (libcurl does not tell the socket before the connection phase ends.)
        if (t.lastSocket != CURL_SOCKET_BAD)
            shutdown(t.lastSocket, SHUT_RDWR);
    }
    curl_multi_remove_handle(m, c);
    curl.reset(); // closes whatever is still open
    multi.reset();
    password.fill('\0');
    username.fill('\0');
    t.endWork();
    t.announceDisconnected();

    // libcurl's own bound on a reply may come first; it is the same wait.
    if (stop == Stop::No && code == CURLE_OPERATION_TIMEDOUT && t.waitingSince >= 0)
        stop = Stop::ReplyBound;

    // The whole letter went out: without the server's answer in time (a late
    // one is not taken), the server may have kept it. Only a failed write
    // means the closing "." never reached it.
    const bool answeredInTime = t.letterReplyAt >= 0 && t.letterReplyAt - t.letterOutAt <= boundMs;
    if (t.letterOutAt >= 0 && !answeredInTime && !(stop == Stop::No && code == CURLE_SEND_ERROR)) {
        out.transient = false;
        return fail(SendOutcome::Kind::Unknown,
            tr("Письмо передано целиком, но сервер не подтвердил его приём за %1 мс или оборвал "
               "соединение. Сервер мог принять письмо, поэтому повторно оно не отправляется; "
               "уточните у получателя, дошло ли оно.")
                .arg(boundMs));
    }

    switch (stop) {
    case Stop::No:
        break;
    case Stop::Cancelled:
        return fail(SendOutcome::Kind::Cancelled, u"Отправка отменена."_s);
    case Stop::ConnectBound:
        return fail(SendOutcome::Kind::ConnectionFailed,
            tr("Сервер не принял соединение за %1 мс. Проверьте имя сервера, порт и подключение к сети.")
                .arg(connectBoundMs));
    case Stop::ReplyBound:
        out.transient = t.helloDone;
        return fail(t.helloDone ? SendOutcome::Kind::DeliveryFailed : SendOutcome::Kind::ConnectionFailed,
            tr("Сервер не ответил за %1 мс; соединение закрыто. Если сервер медленный, увеличьте время "
               "ожидания ответа.")
                .arg(boundMs));
    case Stop::Stalled:
        out.transient = true;
        return fail(SendOutcome::Kind::DeliveryFailed,
            u"Сервер не принимал письмо и не отвечал %1 мс; соединение закрыто."_s.arg(boundMs));
    case Stop::NoSmtpUtf8:
        return fail(SendOutcome::Kind::DeliveryFailed, smtpUtf8Refusal(message));
    }
    if (t.smtpUtf8Missing)
        return fail(SendOutcome::Kind::DeliveryFailed, smtpUtf8Refusal(message));
    if (code == CURLE_OK)
        return true;
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelRequested())
        return fail(SendOutcome::Kind::Cancelled, u"Отправка отменена."_s);
    if (t.readFailed)
        return fail(SendOutcome::Kind::DeliveryFailed,
            tr("Не удалось прочитать вложение из временной папки во время отправки. Проверьте место на "
               "диске и запустите рассылку снова."));

    if (t.peer && (code == CURLE_PEER_FAILED_VERIFICATION || t.pinMismatch)) {
        out.certificate = detailsOf(t.peer, host, m_port);
        out.certificate.changed = t.pinMismatch;
        out.certificate.reason = untrustedReason(t.verifyError, t.pinMismatch);
        const QString text = t.pinMismatch
            ? tr("Сертификат сервера %1:%2 изменился: %3. Отпечаток SHA-256 нового сертификата: %4. "
                 "Если администратор сервера не сообщал о замене сертификата, не принимайте его.")
            : tr("Сертификат сервера %1:%2 не заслуживает доверия: %3. Отпечаток SHA-256: %4. "
                 "Примите сертификат, только если отпечаток совпадает с тем, что сообщил "
                 "администратор сервера.");
        return fail(SendOutcome::Kind::UntrustedCertificate,
            text.arg(host).arg(m_port).arg(out.certificate.reason, out.certificate.fingerprintSha256()));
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

    const QString detail = errors[0] ? printable(errors) : QString::fromUtf8(curl_easy_strerror(code));
    QString reason;
    if (t.lastReply.startsWith('4') || t.lastReply.startsWith('5')) {
        out.replyCode = t.lastReply.left(3).toInt();
        // The server's words say why; libcurl's English tail ("RCPT failed:
        // 550") would only repeat them, so the step that failed is named instead.
        const QString summary = code == CURLE_LOGIN_DENIED ? summaryOf(code) : tr("Сервер отказал");
        reason = u"%1: %2 (%3)"_s.arg(summary, printable(t.lastReply), refusedStep(t.lastReplyVerb, code));
    } else {
        reason = u"%1 (%2)"_s.arg(summaryOf(code), detail);
    }
    const bool connectionFailure = !t.helloDone || isTlsFailure(code);
    out.transient = out.replyCode == 0
        && (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR
            || code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE);
    return fail(
        connectionFailure ? SendOutcome::Kind::ConnectionFailed : SendOutcome::Kind::DeliveryFailed, reason);
}
