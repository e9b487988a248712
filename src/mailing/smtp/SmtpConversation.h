// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SaslLogin.h"
#include "SmtpReply.h"
#include "SmtpReplyReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// One SMTP conversation from the greeting to QUIT, as bytes in and bytes out:
// it never touches a socket, so its every turn can be driven from a table of
// bytes. The owner feeds what the server sends to receive(), writes what
// takeOutput() gives, and looks at need() for what the conversation waits
// for: a reply, a TLS handshake after STARTTLS (then tlsStarted()), or the
// letter itself, which the owner streams through a DotStuffer and follows
// with letterWritten(). Once isOver(), isDelivered() or failure() tell how
// it ended.
//
// The hello is EHLO, or HELO when EHLO is refused; its answer's SIZE,
// PIPELINING, SMTPUTF8, STARTTLS and AUTH are used. With PIPELINING, MAIL,
// every RCPT and DATA go out together and their replies are read in order.
// A letter larger than the server's SIZE, or an envelope that needs SMTPUTF8
// from a server that does not offer it, ends the conversation before MAIL.
class SmtpConversation
{
public:
    // How the conversation uses TLS: not at all, STARTTLS when the server
    // offers it, STARTTLS or nothing, or TLS from the first byte (the owner
    // has already set it up).
    enum class Tls { None, Try, Require, Implicit };
    // What the owner must do before the conversation can go on.
    enum class Need { Reply, TlsHandshake, Letter, Nothing };
    // The command a reply answered, or the greeting.
    enum class Step { Greeting, Hello, StartTls, Auth, Mail, Recipient, Data, Letter };
    enum class Failure {
        None,
        // The server's reply at step() said no: refusal() holds it.
        Refused,
        // TLS is required and the server offers no STARTTLS.
        NoStartTls,
        // A sign-in is asked for and no mechanism the server offers fits.
        NoAuthMechanism,
        // An address of the envelope needs SMTPUTF8, which the server does not offer.
        NoSmtpUtf8,
        // The letter is larger than the SIZE the server announced.
        TooBig,
        // A reply line or a reply went past SmtpReplyReader's bounds.
        ReplyTooLong,
        // Bytes that are no SMTP reply, or a reply nothing asked for.
        Malformed,
    };

    struct Envelope
    {
        // "<a@b>" for MAIL FROM and RCPT TO.
        QByteArray from;
        QList<QByteArray> recipients;
        bool needsSmtpUtf8 = false;
        // The letter's size as it goes out, for SIZE.
        qint64 size = 0;
    };

    SmtpConversation(QByteArray helloName, Tls tls, std::optional<SaslLogin> login, Envelope envelope);

    void receive(QByteArrayView bytes);
    // The TLS handshake that followed STARTTLS is done: the hello again.
    void tlsStarted();
    // The whole letter and its closing "." are on their way: its answer is next.
    void letterWritten();
    QByteArray takeOutput() { return std::exchange(m_output, {}); }

    Need need() const;
    bool isOver() const { return m_over; }
    bool isDelivered() const { return m_delivered; }
    Failure failure() const { return m_failure; }
    Step step() const { return m_failedStep; }
    const SmtpReply &refusal() const { return m_refusal; }

    // How many whole replies the server has sent.
    int repliesRead() const { return m_repliesRead; }
    // The server has sent a whole reply (its greeting, at least).
    bool hasSpoken() const { return m_spoken; }
    // A hello of this connection was answered with 250.
    bool helloDone() const { return m_helloDone; }
    // The largest letter the server takes, from SIZE; 0 when it set none.
    qint64 sizeLimit() const { return m_sizeLimit; }
    // Waiting for the reply to the letter's closing ".".
    bool awaitsLetterAnswer() const { return !m_pending.isEmpty() && m_pending.first() == Step::Letter; }

private:
    void reply(const SmtpReply &reply);
    void hello(bool extended);
    void afterHello();
    void signIn();
    void mailTransaction();
    void send(const QByteArray &line, Step step);
    void fail(Failure failure, Step step, const SmtpReply &reply = {});
    void quit();
    bool offers(const char *keyword) const;
    QList<QByteArray> capability(const char *keyword) const;

    QByteArray m_helloName;
    Tls m_tls;
    std::optional<SaslLogin> m_login;
    Envelope m_envelope;

    SmtpReplyReader m_reader;
    QByteArray m_output;
    // The steps whose replies are still to come, oldest first.
    QList<Step> m_pending { Step::Greeting };
    QList<QByteArray> m_capabilities;
    bool m_extended = true;
    bool m_encrypted = false;
    bool m_awaitingTls = false;
    bool m_letterDue = false;
    int m_saslStep = 0;
    int m_recipientsLeft = 0;
    bool m_pipelining = false;
    // With PIPELINING: the first refusal among MAIL and RCPT, acted on at DATA.
    std::optional<std::pair<Step, SmtpReply>> m_pipelinedRefusal;
    bool m_abandoningData = false;

    int m_repliesRead = 0;
    bool m_spoken = false;
    bool m_helloDone = false;
    qint64 m_sizeLimit = 0;
    SaslLogin::Mechanism m_mechanism = SaslLogin::Mechanism::None;
    bool m_over = false;
    bool m_delivered = false;
    Failure m_failure = Failure::None;
    Step m_failedStep = Step::Greeting;
    SmtpReply m_refusal;
};
