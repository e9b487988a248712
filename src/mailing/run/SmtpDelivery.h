// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "MailMessage.h"
#include "SmtpClient.h"

// The program's delivery: composes the letter of a request and hands it to
// the SMTP client, whose status lines and write progress are passed on as
// they happen. Nothing blocks: the conversation runs on the event loop, so
// all the connections of a run move at once, and they share TLS sessions. Attached files and inline pictures
// are encoded once into the attachment cache and streamed from there into every letter.
class SmtpDelivery : public Delivery
{
    Q_OBJECT
public:
    explicit SmtpDelivery(QObject *parent = nullptr);
    ~SmtpDelivery() override;

    // Shares other's attachment cache and TLS sessions, so that each file
    // is encoded once for the run and every connection resumes the run's
    // sessions. Not while a delivery is under way.
    void shareWith(SmtpDelivery &other);
    // Shares an attachment cache with other deliveries of the run; by
    // default the delivery has one of its own, living as long as it.
    void setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache);
    std::shared_ptr<EncodedAttachmentCache> attachmentCache() const { return m_message.attachmentCache(); }

    void start(const DeliveryRequest &request) override;
    void cancel() override;

protected:
    void letterEndReleased() override;

private:
    void report(const SendOutcome &outcome);

    MailMessage m_message;
    SmtpClient m_smtp;
};
