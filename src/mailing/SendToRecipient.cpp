// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendToRecipient.h"

#include "MailMessage.h"
#include "SmtpClient.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

bool SendToRecipient(MailMessage *message, const QString &subject, const QString &body,
    const QString &recipientAddress, const QString &recipientName, const QString &authorAddress,
    const QString &authorName, bool html, const QStringList &attachments, bool authorization,
    const QString &login, const QString &password, const QString &host, int port, int connectTimeoutMs,
    SmtpClient &smtp, SendOutcome *outcome)
{
    SendOutcome local;
    SendOutcome &out = outcome ? *outcome : local;
    out = {};
    auto failed = [&](const QString &reason) {
        out.kind = SendOutcome::Kind::DeliveryFailed;
        out.text = reason;
        return false;
    };
    if (!message)
        return failed(u"Нет письма для отправки."_s);

    message->clear();
    message->setSubject(subject);
    message->setBody(body, html);
    QString error;
    if (!message->addRecipient(recipientAddress, recipientName, &error))
        return failed(error);
    // The list is a copy, so changes made meanwhile by the caller cannot
    // disturb the walk.
    for (const QString &name : attachments) {
        if (!QFileInfo(name).isFile())
            continue;
        if (!message->addAttachment(name, &error))
            return failed(error);
    }
    if (!message->setFrom(authorAddress, authorName, &error))
        return failed(error);
    if (!message->render(&error))
        return failed(error);

    smtp.setAuthentication(authorization);
    if (authorization) {
        smtp.setUsername(login);
        smtp.setPassword(password);
    }
    smtp.setHost(host);
    smtp.setConnectTimeout(connectTimeoutMs);
    smtp.setPort(port);

    const bool sent = smtp.send(*message, &out);
    message->discardRendering();
    return sent;
}
