// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "MailMessage.h"
#include "SmtpClient.h"

#include <QFuture>

// The program's delivery: SendToRecipient on a worker thread, with the SMTP
// client's status lines and write progress passed on as they happen. The
// message and the client are the run's one pair, used by one delivery at a
// time. Attached files are encoded once into the attachment cache and
// streamed from there into every letter.
class SmtpDelivery : public Delivery
{
    Q_OBJECT
public:
    explicit SmtpDelivery(QObject *parent = nullptr);
    // Cuts a delivery still under way short and waits for its thread.
    ~SmtpDelivery() override;

    // Shares an attachment cache with other deliveries of the run, so that
    // each file is encoded once for all of them; by default the delivery has
    // one of its own, living as long as it. Not while a delivery is under way.
    void setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache);
    // The cache this delivery encodes attachments into, to share it.
    std::shared_ptr<EncodedAttachmentCache> attachmentCache() const { return m_message.attachmentCache(); }

    void start(const DeliveryRequest &request) override;
    void cancel() override;

private:
    void report(bool sent, const SendOutcome &outcome);

    MailMessage m_message;
    SmtpClient m_smtp;
    QFuture<void> m_worker;
};
