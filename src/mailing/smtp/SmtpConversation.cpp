// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpConversation.h"

SmtpConversation::SmtpConversation(
    QByteArray helloName, Tls tls, std::optional<SaslLogin> login, Envelope envelope)
    : m_helloName(std::move(helloName))
    , m_tls(tls)
    , m_login(std::move(login))
    , m_envelope(std::move(envelope))
    , m_encrypted(tls == Tls::Implicit)
{ }

SmtpConversation::Need SmtpConversation::need() const
{
    if (m_over)
        return Need::Nothing;
    if (m_awaitingTls)
        return Need::TlsHandshake;
    if (m_letterDue)
        return Need::Letter;
    return Need::Reply;
}

void SmtpConversation::receive(QByteArrayView bytes)
{
    if (m_over)
        return;
    if (!m_reader.feed(bytes)) {
        const bool tooLong = m_reader.error() != SmtpReplyReader::Error::Malformed;
        m_failure = tooLong ? Failure::ReplyTooLong : Failure::Malformed;
        m_failedStep = m_pending.isEmpty() ? Step::Letter : m_pending.first();
        // Not a server to say more to: no QUIT.
        m_over = true;
        return;
    }
    for (const SmtpReply &r : m_reader.takeReplies()) {
        if (m_over)
            return;
        reply(r);
    }
}

void SmtpConversation::reply(const SmtpReply &r)
{
    m_spoken = true;
    ++m_repliesRead;
    if (m_awaitingTls)
        return fail(Failure::Malformed, Step::StartTls, r);
    if (m_pending.isEmpty()) {
        // A server that answers in the middle of the letter refuses it.
        return fail(m_letterDue ? Failure::Refused : Failure::Malformed, Step::Letter, r);
    }
    const Step step = m_pending.takeFirst();
    switch (step) {
    case Step::Greeting:
        if (r.code != 220)
            return fail(Failure::Refused, step, r);
        return hello(true);
    case Step::Hello:
        if (r.code != 250) {
            // A server that knows no EHLO may still take HELO.
            if (m_extended && r.code >= 500)
                return hello(false);
            return fail(Failure::Refused, step, r);
        }
        m_helloDone = true;
        m_capabilities.clear();
        if (m_extended) {
            for (qsizetype i = 1; i < r.lines.size(); ++i)
                m_capabilities.append(r.lines.at(i).trimmed());
        }
        return afterHello();
    case Step::StartTls:
        if (r.code == 220) {
            m_awaitingTls = true;
            return;
        }
        if (m_tls == Tls::Require)
            return fail(Failure::Refused, step, r);
        m_tls = Tls::None;
        return signIn();
    case Step::Auth:
        if (r.code == 235)
            return mailTransaction();
        if (r.code == 334 && m_login) {
            const QByteArray challenge = r.lines.isEmpty() ? QByteArray() : r.lines.last().trimmed();
            const QByteArray answer = m_login->answer(m_mechanism, m_saslStep++, challenge);
            return send(answer.isNull() ? QByteArray("*") : answer, Step::Auth);
        }
        return fail(Failure::Refused, step, r);
    case Step::Mail:
    case Step::Recipient:
        if (!r.isPositive()) {
            if (m_pipelining) {
                if (!m_pipelinedRefusal)
                    m_pipelinedRefusal = std::pair { step, r };
                return;
            }
            return fail(Failure::Refused, step, r);
        }
        if (!m_pipelining) {
            if (m_recipientsLeft > 0) {
                const QByteArray to
                    = m_envelope.recipients.at(m_envelope.recipients.size() - m_recipientsLeft--);
                return send("RCPT TO:" + to, Step::Recipient);
            }
            return send("DATA", Step::Data);
        }
        return;
    case Step::Data:
        if (r.code == 354 && m_pipelinedRefusal) {
            // RFC 2920: the data phase began although the envelope failed;
            // it is ended at once with an empty letter, and QUIT follows
            // whatever the server makes of it.
            m_abandoningData = true;
            send(".", Step::Letter);
            return;
        }
        if (m_pipelinedRefusal)
            return fail(Failure::Refused, m_pipelinedRefusal->first, m_pipelinedRefusal->second);
        if (r.code != 354)
            return fail(Failure::Refused, step, r);
        m_letterDue = true;
        return;
    case Step::Letter:
        if (m_abandoningData)
            return fail(Failure::Refused, m_pipelinedRefusal->first, m_pipelinedRefusal->second);
        if (r.code != 250)
            return fail(Failure::Refused, step, r);
        m_delivered = true;
        m_over = true;
        quit();
        return;
    }
}

void SmtpConversation::hello(bool extended)
{
    m_extended = extended;
    send((extended ? "EHLO " : "HELO ") + m_helloName, Step::Hello);
}

void SmtpConversation::tlsStarted()
{
    if (!m_awaitingTls)
        return;
    m_awaitingTls = false;
    // Bytes the server sent after its 220 in the clear must not pass for
    // replies inside TLS.
    if (m_reader.isInsideReply()) {
        m_failure = Failure::Malformed;
        m_failedStep = Step::StartTls;
        m_over = true;
        return;
    }
    m_encrypted = true;
    // What the server offered in the clear may have been tampered with.
    m_capabilities.clear();
    hello(true);
}

void SmtpConversation::afterHello()
{
    if (!m_encrypted && (m_tls == Tls::Try || m_tls == Tls::Require)) {
        if (offers("STARTTLS"))
            return send("STARTTLS", Step::StartTls);
        if (m_tls == Tls::Require)
            return fail(Failure::NoStartTls, Step::Hello);
    }
    signIn();
}

void SmtpConversation::signIn()
{
    const QList<QByteArray> mechanisms = capability("AUTH");
    // A server that asks for no sign-in is not given one.
    if (!m_login || (mechanisms.isEmpty() && !offers("AUTH")))
        return mailTransaction();
    m_mechanism = m_login->choose(mechanisms, m_encrypted);
    if (m_mechanism == SaslLogin::Mechanism::None)
        return fail(Failure::NoAuthMechanism, Step::Auth);
    m_saslStep = 0;
    send(m_login->command(m_mechanism), Step::Auth);
}

void SmtpConversation::mailTransaction()
{
    if (m_login)
        m_login->clear();
    if (m_envelope.needsSmtpUtf8 && !offers("SMTPUTF8"))
        return fail(Failure::NoSmtpUtf8, Step::Mail);
    QByteArray mail = "MAIL FROM:" + m_envelope.from;
    if (m_envelope.needsSmtpUtf8)
        mail += " SMTPUTF8";
    if (offers("SIZE")) {
        const QList<QByteArray> size = capability("SIZE");
        m_sizeLimit = size.isEmpty() ? 0 : size.first().toLongLong();
        if (m_sizeLimit > 0 && m_envelope.size > m_sizeLimit)
            return fail(Failure::TooBig, Step::Mail);
        mail += " SIZE=" + QByteArray::number(m_envelope.size);
    }
    m_pipelining = offers("PIPELINING");
    m_recipientsLeft = int(m_envelope.recipients.size());
    send(mail, Step::Mail);
    if (m_pipelining) {
        for (const QByteArray &to : std::as_const(m_envelope.recipients))
            send("RCPT TO:" + to, Step::Recipient);
        m_recipientsLeft = 0;
        send("DATA", Step::Data);
    }
}

void SmtpConversation::letterWritten()
{
    if (!m_letterDue || m_over)
        return;
    m_letterDue = false;
    m_pending.append(Step::Letter);
}

void SmtpConversation::send(const QByteArray &line, Step step)
{
    m_output += line + "\r\n";
    m_pending.append(step);
}

void SmtpConversation::fail(Failure failure, Step step, const SmtpReply &reply)
{
    m_failure = failure;
    m_failedStep = step;
    m_refusal = reply;
    m_over = true;
    m_letterDue = false;
    if (m_login)
        m_login->clear();
    quit();
}

void SmtpConversation::quit()
{
    // A polite end that is not waited for: the server may log the session
    // as closed rather than lost.
    if (!m_awaitingTls)
        m_output += "QUIT\r\n";
    m_pending.clear();
}

bool SmtpConversation::offers(const char *keyword) const
{
    const QByteArrayView word(keyword);
    for (const QByteArray &line : m_capabilities) {
        if (line.size() >= word.size()
            && QByteArrayView(line).first(word.size()).compare(word, Qt::CaseInsensitive) == 0
            && (line.size() == word.size() || line.at(word.size()) == ' ' || line.at(word.size()) == '='))
            return true;
    }
    return false;
}

QList<QByteArray> SmtpConversation::capability(const char *keyword) const
{
    const QByteArrayView word(keyword);
    QList<QByteArray> values;
    for (const QByteArray &line : m_capabilities) {
        if (line.size() > word.size()
            && QByteArrayView(line).first(word.size()).compare(word, Qt::CaseInsensitive) == 0
            && (line.at(word.size()) == ' ' || line.at(word.size()) == '=')) {
            // "AUTH=PLAIN LOGIN" is the old spelling some servers still add.
            for (const QByteArray &value : line.mid(word.size() + 1).split(' '))
                if (!value.isEmpty() && !values.contains(value.toUpper()))
                    values.append(value.toUpper());
        }
    }
    return values;
}
