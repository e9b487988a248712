// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpDelivery.h"

#include "SendToRecipient.h"

#include <QtConcurrent/QtConcurrentRun>

SmtpDelivery::SmtpDelivery(QObject *parent)
    : Delivery(parent)
{
    // The client emits on the worker thread; these arrive here queued, in
    // the order they were emitted.
    connect(&m_smtp, &SmtpClient::status, this, &Delivery::statusLine);
    connect(&m_smtp, &SmtpClient::workBegin, this, &Delivery::writeBegin);
    connect(&m_smtp, &SmtpClient::work, this, &Delivery::writeProgress);
    connect(&m_smtp, &SmtpClient::workEnd, this, &Delivery::writeEnd);
}

SmtpDelivery::~SmtpDelivery()
{
    m_smtp.requestCancel();
    m_worker.waitForFinished();
}

void SmtpDelivery::start(const DeliveryRequest &request)
{
    // The previous delivery has answered, but its thread may still be
    // returning from the call.
    m_worker.waitForFinished();
    m_smtp.clearCancel();
    m_worker = QtConcurrent::run([this, request] {
        SendOutcome outcome;
        const bool sent = SendToRecipient(request, m_message, m_smtp, &outcome);
        // Posted after every status and progress signal of this delivery.
        QMetaObject::invokeMethod(
            this, [this, sent, outcome] { report(sent, outcome); }, Qt::QueuedConnection);
    });
}

void SmtpDelivery::setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache)
{
    m_worker.waitForFinished();
    m_message.setAttachmentCache(std::move(cache));
}

void SmtpDelivery::cancel()
{
    m_smtp.requestCancel();
}

void SmtpDelivery::report(bool sent, const SendOutcome &outcome)
{
    DeliveryOutcome result;
    if (sent) {
        result.result = DeliveryOutcome::Sent;
    } else {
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
        result.replyCode = outcome.replyCode;
        result.reason = outcome.text;
    }
    emit finished(result);
}
