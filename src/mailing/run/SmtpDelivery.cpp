// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpDelivery.h"

#include "SendToRecipient.h"

#include <QTimer>

SmtpDelivery::SmtpDelivery(QObject *parent)
    : Delivery(parent)
{
    connect(&m_smtp, &SmtpClient::status, this, &Delivery::statusLine);
    connect(&m_smtp, &SmtpClient::workBegin, this, &Delivery::writeBegin);
    connect(&m_smtp, &SmtpClient::work, this, &Delivery::writeProgress);
    connect(&m_smtp, &SmtpClient::workEnd, this, &Delivery::writeEnd);
    connect(&m_smtp, &SmtpClient::letterEnding, this, [this] {
        emit letterEnding();
        if (isLetterEndHeld())
            m_smtp.holdLetterEnd();
    });
    connect(&m_smtp, &SmtpClient::finished, this, &SmtpDelivery::report);
}

SmtpDelivery::~SmtpDelivery() = default;

void SmtpDelivery::shareWith(SmtpDelivery &other)
{
    setAttachmentCache(other.attachmentCache());
    m_smtp.setSessionStore(other.m_smtp.sessionStore());
}

void SmtpDelivery::setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache)
{
    m_message.setAttachmentCache(std::move(cache));
}

void SmtpDelivery::start(const DeliveryRequest &request)
{
    QString error;
    if (!ComposeForRecipient(request, m_message, &error)) {
        SendOutcome outcome;
        outcome.kind = SendOutcome::Kind::DeliveryFailed;
        outcome.text = error;
        // Answered from the event loop, as a delivery that connected is.
        QTimer::singleShot(0, this, [this, outcome] { report(outcome); });
        return;
    }
    m_smtp.configure(request);
    m_smtp.start(m_message);
}

void SmtpDelivery::cancel()
{
    releaseLetterEnd();
    m_smtp.cancel();
}

void SmtpDelivery::letterEndReleased()
{
    m_smtp.releaseLetterEnd();
}

namespace {

// A server that turns a connection away for the number already open
// ("421 Too many connections", "452 4.3.2 Too many concurrent SMTP
// connections"): the letter is fine, fewer connections will do.
bool tooManyConnections(const SendOutcome &outcome)
{
    if (outcome.replyCode < 400 || outcome.replyCode >= 500)
        return false;
    static const QStringList phrases { QStringLiteral("too many connections"),
        QStringLiteral("too many concurrent"), QStringLiteral("too many simultaneous"),
        QStringLiteral("too many sessions"), QStringLiteral("connection limit"),
        QStringLiteral("too many smtp sessions") };
    for (const QString &phrase : phrases) {
        if (outcome.text.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    // A 421 before the hello: the server would not talk to this connection.
    return outcome.replyCode == 421 && outcome.kind == SendOutcome::Kind::ConnectionFailed;
}

} // namespace

void SmtpDelivery::report(const SendOutcome &outcome)
{
    m_message.discardRendering();
    DeliveryOutcome result;
    if (outcome.kind == SendOutcome::Kind::Delivered) {
        result.result = DeliveryOutcome::Sent;
        emit finished(result);
        return;
    }
    switch (outcome.kind) {
    case SendOutcome::Kind::ConnectionFailed:
        result.result = DeliveryOutcome::ConnectionFailed;
        break;
    case SendOutcome::Kind::UntrustedCertificate:
        result.result = DeliveryOutcome::UntrustedCertificate;
        result.certificate = outcome.certificate;
        break;
    case SendOutcome::Kind::Unknown:
        result.result = DeliveryOutcome::Unknown;
        break;
    default:
        result.result = DeliveryOutcome::Failed;
        // A 4xx reply asks the client to try again later; 5xx is final.
        result.temporary = outcome.kind == SendOutcome::Kind::DeliveryFailed
            && ((outcome.replyCode >= 400 && outcome.replyCode < 500) || outcome.transient);
        break;
    }
    if (tooManyConnections(outcome)) {
        // Not the server's failure nor the letter's: it goes again.
        result.result = DeliveryOutcome::Failed;
        result.temporary = true;
        result.tooManyConnections = true;
    }
    result.replyCode = outcome.replyCode;
    result.connectionLost
        = result.temporary && !result.tooManyConnections && outcome.transient && outcome.replyCode == 0;
    result.loginRefused = result.result == DeliveryOutcome::Failed && outcome.loginRefused;
    result.tooBig = result.result == DeliveryOutcome::Failed && outcome.tooBig;
    result.reason = outcome.text;
    emit finished(result);
}
