// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpMailTransaction.h"

#include "CurlMultiDriver.h"

#include <QSocketNotifier>

namespace {

// Letter bytes read and dot-stuffed per refill.
constexpr qint64 ChunkBytes = 256 * 1024;
// At most this much per curl_easy_send(): a TLS write that has to wait is
// repeated with the same bytes, and this keeps each try a few records long.
constexpr qsizetype SendBytes = 64 * 1024;
// At most this much is read per wake-up: a server that never stops sending
// does not hold up the event loop, the reply timer and the other connections.
constexpr qsizetype ReadBytesPerTurn = 64 * 1024;

bool isFinalReplyLine(const QByteArray &line)
{
    return line.size() >= 3 && (line.size() == 3 || line.at(3) == ' ');
}

} // namespace

SmtpMailTransaction::SmtpMailTransaction(
    CURL *curl, curl_socket_t socket, Listener &listener, QObject *parent)
    : QObject(parent)
    , m_curl(curl)
    , m_socket(socket)
    , m_listener(listener)
{ }

SmtpMailTransaction::~SmtpMailTransaction()
{
    stop();
}

void SmtpMailTransaction::start(
    const QByteArray &mailFrom, const QList<QByteArray> &recipients, qint64 letterSize)
{
    m_recipients = recipients;
    m_letterSize = letterSize;
    m_read = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &SmtpMailTransaction::receive);
    m_write = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_write, &QSocketNotifier::activated, this, [this] { flush(); });
    m_step = Step::Mail;
    send(mailFrom);
}

void SmtpMailTransaction::stop()
{
    m_step = Step::Over;
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
}

void SmtpMailTransaction::send(const QByteArray &command)
{
    const qsizetype space = command.indexOf(' ');
    m_verb = (space < 0 ? command : command.left(space)).toUpper();
    if (int colon = m_verb.indexOf(':'); colon >= 0)
        m_verb.truncate(colon);
    m_out = command + "\r\n";
    m_outDone = 0;
    flush();
}

bool SmtpMailTransaction::flush()
{
    for (;;) {
        if (m_step == Step::Over)
            return false;
        if (m_outDone == m_out.size()) {
            m_out.clear();
            m_outDone = 0;
            if (!m_verb.isEmpty()) {
                // The command is out: its answer is waited for now.
                m_listener.commandSent(std::exchange(m_verb, {}));
                if (m_step == Step::Over)
                    return false;
            }
            if (m_step == Step::Letter && !fillLetter())
                return false;
            if (m_out.isEmpty()) {
                m_write->setEnabled(false);
                return true;
            }
        }
        size_t sent = 0;
        const size_t length = size_t(qMin(m_out.size() - m_outDone, SendBytes));
        const CURLcode code = curl_easy_send(m_curl, m_out.constData() + m_outDone, length, &sent);
        if (code == CURLE_AGAIN) {
            m_write->setEnabled(true);
            return true;
        }
        if (code != CURLE_OK) {
            end(CURLE_SEND_ERROR);
            return false;
        }
        m_outDone += qsizetype(sent);
        m_listener.bytesMoved();
        if (m_step == Step::Over)
            return false;
        if (m_step == Step::Dot && m_outDone == m_out.size()) {
            m_listener.letterWritten();
            if (m_step == Step::Over)
                return false;
        }
    }
}

bool SmtpMailTransaction::fillLetter()
{
    const qint64 want = qMin(ChunkBytes, m_letterSize - m_letterRead);
    if (want <= 0) {
        // The owner records that the letter may now reach the server.
        m_listener.letterEnding();
        if (m_step == Step::Over)
            return false;
        // The closing "." on a line of its own.
        m_out = m_lineEnd == 2 ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n");
        m_step = Step::Dot;
        return true;
    }
    m_chunk.resize(want);
    const qint64 got = m_listener.readLetter(m_letterRead, m_chunk.data(), want);
    if (m_step == Step::Over)
        return false;
    if (got <= 0) {
        end(CURLE_READ_ERROR);
        return false;
    }
    m_letterRead += got;
    m_out.reserve(got + got / 32 + 16);
    const char *bytes = m_chunk.constData();
    qint64 copied = 0;
    for (qint64 i = 0; i < got; ++i) {
        const char c = bytes[i];
        // A line that starts with "." gets a second one, as the server takes
        // the first away again.
        if (c == '.' && m_lineEnd == 2) {
            m_out.append(bytes + copied, i - copied);
            m_out.append('.');
            copied = i;
        }
        m_lineEnd = c == '\r' ? 1 : (c == '\n' && m_lineEnd == 1) ? 2 : 0;
    }
    m_out.append(bytes + copied, got - copied);
    return true;
}

void SmtpMailTransaction::receive()
{
    CurlMultiDriver::acknowledgeQuickly(m_socket);
    char buffer[16 * 1024];
    qsizetype readNow = 0;
    // TLS may hold more than the socket shows: read until nothing is left.
    for (;;) {
        if (m_step == Step::Over)
            return;
        if (readNow >= ReadBytesPerTurn) {
            // The rest on the next turn of the event loop; the notifier
            // would not fire for bytes TLS already holds.
            QMetaObject::invokeMethod(this, &SmtpMailTransaction::receive, Qt::QueuedConnection);
            return;
        }
        size_t got = 0;
        const CURLcode code = curl_easy_recv(m_curl, buffer, sizeof buffer, &got);
        if (code == CURLE_AGAIN)
            return;
        if (code != CURLE_OK || got == 0) {
            // Gone: whatever the letter's fate, the owner tells from its state.
            end(CURLE_RECV_ERROR);
            return;
        }
        readNow += qsizetype(got);
        m_in.append(buffer, qsizetype(got));
        qsizetype newline;
        while ((newline = m_in.indexOf('\n')) >= 0) {
            m_replyBytes += newline + 1;
            if (newline + 1 > MaxReplyLineBytes || m_replyBytes > MaxReplyBytes)
                return tooLong();
            QByteArray line = m_in.left(newline);
            m_in.remove(0, newline + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            m_listener.replyLine(line);
            if (m_step == Step::Over)
                return;
            if (isFinalReplyLine(line)) {
                m_replyBytes = 0;
                finalReply(line);
            }
            if (m_step == Step::Over)
                return;
        }
        // A line without its end yet, already longer than a line may be.
        if (m_in.size() >= MaxReplyLineBytes || m_replyBytes + m_in.size() > MaxReplyBytes)
            return tooLong();
    }
}

void SmtpMailTransaction::tooLong()
{
    if (m_step == Step::Over)
        return;
    stop();
    m_in.clear();
    m_in.squeeze();
    m_listener.replyTooLong();
}

void SmtpMailTransaction::finalReply(const QByteArray &line)
{
    const bool positive = line.startsWith('2');
    switch (m_step) {
    case Step::Mail:
    case Step::Recipient:
        if (!positive)
            return end(CURLE_SEND_ERROR);
        if (m_nextRecipient < m_recipients.size()) {
            m_step = Step::Recipient;
            send("RCPT TO:" + m_recipients.at(m_nextRecipient++));
        } else {
            m_step = Step::Data;
            send("DATA");
        }
        return;
    case Step::Data:
        if (!line.startsWith("354"))
            return end(CURLE_SEND_ERROR);
        m_step = Step::Letter;
        flush();
        return;
    case Step::Dot:
        // Only once the "." is out is an answer the letter's.
        if (m_outDone == m_out.size())
            return end(positive ? CURLE_OK : CURLE_WEIRD_SERVER_REPLY);
        return end(CURLE_SEND_ERROR);
    case Step::Letter:
        // A server that answers in the middle of the letter refuses it.
        return end(CURLE_SEND_ERROR);
    case Step::Over:
        return;
    }
}

void SmtpMailTransaction::end(CURLcode code)
{
    if (m_step == Step::Over)
        return;
    stop();
    m_listener.transactionEnded(code);
}
