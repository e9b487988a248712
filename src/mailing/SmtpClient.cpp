// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpClient.h"

#include "MailMessage.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QUrl>

#include <curl/curl.h>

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
    const char *data = nullptr;
    qint64 size = 0;
    qint64 sent = 0;
    qint64 range = 0;
    bool workBegun = false;
    bool workEnded = false;
    bool connected = false; // the server has spoken on the connection
    bool helloDone = false; // EHLO or HELO was answered with 250
    bool disconnecting = false;
    bool disconnected = false;
    // Once the data phase has begun, bytes must move at least every boundMs.
    qint64 boundMs = 0;
    QElapsedTimer clock;
    curl_off_t uploaded = -1;
    qint64 lastMoved = 0;
    bool stalled = false;
    QByteArray lastVerb;
    QByteArray lastReply;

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
            emit client->status(u"Disconnecting."_s);
        }
    }
    void announceDisconnected()
    {
        if (connected && !disconnected) {
            announceDisconnecting();
            disconnected = true;
            emit client->status(u"Disconnected."_s);
        }
    }

    static curl_socket_t openSocket(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int closeSocket(void *self, curl_socket_t socket);
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *self);
    static size_t read(char *buffer, size_t size, size_t count, void *self);
    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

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
    emit t->client->status(u"Connecting to %1."_s.arg(QLatin1StringView(text)));
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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
    } else if (type == CURLINFO_HEADER_IN) {
        if (!t->connected) {
            t->connected = true;
            emit t->client->status(u"Connected."_s);
        }
        const QByteArray line = text.trimmed().toByteArray();
        // The answer to QUIT would hide the refusal that ended the exchange.
        if (!line.isEmpty() && t->lastVerb != "QUIT")
            t->lastReply = line;
        if ((t->lastVerb == "EHLO" || t->lastVerb == "HELO") && line.startsWith("250"))
            t->helloDone = true;
    }
    return 0;
}

size_t SmtpTransfer::read(char *buffer, size_t size, size_t count, void *self)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    t->beginWork();
    const qint64 n = qMin(qint64(size * count), t->size - t->sent);
    if (n <= 0) {
        t->endWork();
        return 0;
    }
    std::memcpy(buffer, t->data + t->sent, size_t(n));
    t->sent += n;
    emit t->client->work(t->sent);
    return size_t(n);
}

int SmtpTransfer::progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto *t = static_cast<SmtpTransfer *>(self);
    if (t->client->cancelRequested())
        return 1;
    // libcurl's own low-speed check averages over several seconds; a server
    // that stops reading in the middle of the data, or never answers its
    // end, is given up after the wait bound itself.
    if (t->workBegun) {
        const qint64 now = t->clock.elapsed();
        if (uploaded != t->uploaded) {
            t->uploaded = uploaded;
            t->lastMoved = now;
        } else if (now - t->lastMoved > t->boundMs) {
            t->stalled = true;
            return 1;
        }
    }
    return 0;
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
        if (!m_password.isEmpty())
            text.replace(m_password, u"***"_s);
        out.kind = kind;
        out.text = text;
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
    if (!message.wireData())
        return fail(SendOutcome::Kind::DeliveryFailed, u"Письмо не составлено."_s);
    const QStringList recipients = message.recipientAddresses();
    if (recipients.isEmpty())
        return fail(SendOutcome::Kind::DeliveryFailed, u"У письма нет получателя."_s);

    SmtpTransfer t;
    t.client = this;
    t.data = message.wireData();
    t.size = message.wireSize();
    t.range = t.size - message.headerSize() + 3; // and the closing ".\r\n"

    const int boundMs = m_timeoutMs > 0 ? m_timeoutMs : DefaultBoundMs;
    t.boundMs = boundMs;
    t.clock.start();
    const long boundSeconds = (boundMs + 999) / 1000;
    const QByteArray url = (m_port == 465 ? "smtps://" : "smtp://") + urlHost + ':'
        + QByteArray::number(m_port) + '/' + QUrl::toPercentEncoding(ehloName());
    const QByteArray from = '<' + message.fromAddress().toUtf8() + '>';
    std::unique_ptr<curl_slist, CurlListDeleter> rcpt;
    for (const QString &address : recipients)
        rcpt.reset(curl_slist_append(rcpt.release(), ('<' + address.toUtf8() + '>').constData()));
    std::unique_ptr<curl_slist, CurlListDeleter> connectTo;
    if (m_connectPort > 0 && m_connectPort <= 65535) {
        // Any host, any port: same host, the other port.
        connectTo.reset(curl_slist_append(nullptr, (":::" + QByteArray::number(m_connectPort)).constData()));
    }
    QByteArray username = m_username.toUtf8();
    QByteArray password = m_password.toUtf8();
    const QByteArray caFile = m_extraCaFile.isEmpty() ? QByteArray() : m_extraCaFile.toLocal8Bit();
    char errors[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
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
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    if (!caFile.isEmpty()) {
        // CAINFO replaces the default bundle; the hashed system directory
        // keeps the system's authorities trusted alongside the extra file.
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(boundMs));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, boundSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, boundSeconds);
    if (m_authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, username.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &SmtpTransfer::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &SmtpTransfer::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // The debug channel shows the server's replies (for failure reasons) and
    // the command verbs (for the connection phase); nothing is printed.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &SmtpTransfer::debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &SmtpTransfer::openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &SmtpTransfer::closeSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &t);

    if (!ipv4 && !ipv6)
        emit status(u"Resolving hostname %1."_s.arg(host));
    const CURLcode code = curl_easy_perform(c);
    curl.reset(); // closes whatever is still open
    password.fill('\0');
    username.fill('\0');
    t.endWork();
    t.announceDisconnected();

    if (code == CURLE_OK)
        return true;
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelRequested())
        return fail(SendOutcome::Kind::Cancelled, u"Отправка отменена."_s);
    if (code == CURLE_ABORTED_BY_CALLBACK && t.stalled)
        return fail(SendOutcome::Kind::DeliveryFailed,
            u"Сервер не принимал письмо и не отвечал %1 мс; соединение закрыто."_s.arg(boundMs));

    const QString detail = errors[0] ? printable(errors) : QString::fromUtf8(curl_easy_strerror(code));
    QString reason;
    if (t.lastReply.startsWith('4') || t.lastReply.startsWith('5')) {
        const QString summary = code == CURLE_LOGIN_DENIED ? summaryOf(code) : u"Сервер отказал"_s;
        reason = u"%1: %2 (%3)"_s.arg(summary, printable(t.lastReply), detail);
    } else {
        reason = u"%1 (%2)"_s.arg(summaryOf(code), detail);
    }
    const bool connectionFailure = !t.helloDone || isTlsFailure(code);
    return fail(
        connectionFailure ? SendOutcome::Kind::ConnectionFailed : SendOutcome::Kind::DeliveryFailed, reason);
}
