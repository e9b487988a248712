// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <curl/curl.h>

class QSocketNotifier;

// The mail transaction on an SMTP connection libcurl has opened, greeted,
// secured and signed in on (CURLOPT_CONNECT_ONLY): MAIL, RCPT, DATA, the
// letter with its leading dots doubled, and the closing ".", each step moved
// on by the socket's notifiers. libcurl 7.88 itself writes the "." and then
// waits for the server's answer inside one call, which holds up every other
// connection on the event loop for a round trip per letter; here the wait is
// just the notifier's.
//
// Bytes go through curl_easy_send() and curl_easy_recv(), so TLS stays
// libcurl's. The handle must stay in its multi handle until the transaction
// has ended (taking it out closes the connection).
class SmtpMailTransaction : public QObject
{
    Q_OBJECT
public:
    // What the transaction tells its owner, always from the event loop.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // A command has gone out whole; verb is its first word ("MAIL").
        virtual void commandSent(const QByteArray &verb) = 0;
        // A line of the server's answer, without its line end.
        virtual void replyLine(const QByteArray &line) = 0;
        // Up to max bytes of the letter from offset; how many, or -1 when
        // they cannot be read (the transaction then ends at once).
        virtual qint64 readLetter(qint64 offset, char *buffer, qint64 max) = 0;
        // Bytes of the letter or the command went onto the connection.
        virtual void bytesMoved() = 0;
        // The letter is on the connection but for its closing ".", which
        // goes out when this returns.
        virtual void letterEnding() = 0;
        // The whole letter and its closing "." are on the connection.
        virtual void letterWritten() = 0;
        // The transaction is over: CURLE_OK when the server took the letter;
        // otherwise why not (the server's refusal is in the last reply line).
        virtual void transactionEnded(CURLcode code) = 0;
        // The server sent a reply line or a reply longer than the bounds
        // below: the transaction has stopped, nothing more is read.
        virtual void replyTooLong() = 0;
    };

    // A reply line may be 512 octets with its CRLF (RFC 5321, 4.5.3.1.5);
    // lines up to the standard's text-line length are still taken, for
    // servers that go a little over. A whole reply of more lines than this
    // many bytes is not a server to wait for either.
    static constexpr qsizetype MaxReplyLineBytes = 1000;
    static constexpr qsizetype MaxReplyBytes = 8 * 1024;

    SmtpMailTransaction(CURL *curl, curl_socket_t socket, Listener &listener, QObject *parent = nullptr);
    ~SmtpMailTransaction() override;

    // mailFrom is the whole MAIL command without its line end ("MAIL
    // FROM:<a@b>"), recipients the addresses for RCPT TO ("<c@d>").
    void start(const QByteArray &mailFrom, const QList<QByteArray> &recipients, qint64 letterSize);
    // No more callbacks and no more bytes; the connection is the owner's to close.
    void stop();

private:
    enum class Step { Mail, Recipient, Data, Letter, Dot, Over };

    void send(const QByteArray &command);
    // Writes what is waiting; false when the transaction has ended.
    bool flush();
    // Refills the output with the next piece of the letter, dots doubled.
    bool fillLetter();
    void receive();
    // Ends the transaction over a reply beyond the bounds.
    void tooLong();
    void finalReply(const QByteArray &line);
    void end(CURLcode code);

    CURL *m_curl;
    curl_socket_t m_socket;
    Listener &m_listener;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;

    Step m_step = Step::Mail;
    QList<QByteArray> m_recipients;
    int m_nextRecipient = 0;
    // The verb of the command now being written, told once it is out.
    QByteArray m_verb;

    // What is to be written, and how much of it is out.
    QByteArray m_out;
    qsizetype m_outDone = 0;
    QByteArray m_in;
    // Bytes of the reply under way, its lines before the last included.
    qsizetype m_replyBytes = 0;

    qint64 m_letterSize = 0;
    qint64 m_letterRead = 0;
    // How the letter read so far ends: 2 after "\r\n" (or at its start, where
    // a leading dot is doubled too), 1 after "\r", else 0.
    int m_lineEnd = 2;
    QByteArray m_chunk;
};
