// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendToRecipient.h"

#include "MailMessage.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

// Fills a caller's message from one delivery request and renders it. The message is cleared first,
// then takes subject, body, unsubscribe data, recipient, shared attachments, personal files and
// sender, with rendering last because it needs them all. The first step that fails returns false
// and leaves the message partly filled, so a false result means there is no letter to send.
bool ComposeForRecipient(const DeliveryRequest &request, MailMessage &message, QString *error)
{
    message.clear();
    message.setSubject(request.subject);
    // The list is a copy, so changes made meanwhile by the caller cannot
    // disturb the walk.
    if (!message.setBody(request.body, request.html, request.baseFolder, error)
        || !message.setUnsubscribe(request.unsubscribe, error)
        || !message.addRecipient(request.recipientAddress, request.recipientName, error))
        return false;
    // The letter goes with every file the user chose, or not at all.
    for (const QString &name : request.attachments) {
        // isFile() is false both for a missing path and for a folder, so one message covers both
        // cases.
        if (!QFileInfo(name).isFile()) {
            if (error)
                *error = QCoreApplication::translate(
                    "SendToRecipient", "Вложение «%1» исчезло или стало папкой — письмо не отправлено")
                             .arg(name);
            return false;
        }
        if (!message.addAttachment(name, error))
            return false;
    }
    for (const DeliveryRequest::PersonalFile &file : request.personalFiles) {
        if (!QFileInfo(file.path).isFile()) {
            if (error)
                *error = QCoreApplication::translate("SendToRecipient",
                    "Персональное вложение «%1» исчезло или стало папкой — письмо не отправлено")
                             .arg(file.name);
            return false;
        }
        if (!message.addAttachment(file.path, error, file.name, MailMessage::AttachmentUse::ThisLetterOnly))
            return false;
    }
    // && keeps render() from running when the sender is refused.
    return message.setFrom(request.senderAddress, request.senderName, error) && message.render(error);
}
