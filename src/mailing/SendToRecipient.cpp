// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendToRecipient.h"

#include "MailMessage.h"
#include "SmtpClient.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// Composes one letter on the caller's message, then configures the caller's smtp and sends it.
// Composition comes first and returns at the first error, so a refused address or body ends the
// call before smtp is touched. The result is the return value plus the details in outcome, which
// may be null.
bool SendToRecipient(
    const DeliveryRequest &request, MailMessage &message, SmtpClient &smtp, SendOutcome *outcome)
{
    SendOutcome local;
    SendOutcome &out = outcome ? *outcome : local;
    // A reused outcome must not carry the kind or text of an earlier delivery.
    out = {};
    // Composition errors count as DeliveryFailed, not ConnectionFailed, so they fail this
    // recipient without stopping the run.
    auto failed = [&](const QString &reason) {
        out.kind = SendOutcome::Kind::DeliveryFailed;
        out.text = reason;
        return false;
    };
    message.clear();
    message.setSubject(request.subject);
    QString error;
    if (!message.setBody(request.body, request.html, request.baseFolder, &error))
        return failed(error);
    if (!message.setUnsubscribe(request.unsubscribe, &error))
        return failed(error);
    if (!message.addRecipient(request.recipientAddress, request.recipientName, &error))
        return failed(error);
    // The list is a copy, so changes made meanwhile by the caller cannot
    // disturb the walk.
    for (const QString &name : request.attachments) {
        if (!QFileInfo(name).isFile())
            continue;
        if (!message.addAttachment(name, &error))
            return failed(error);
    }
    if (!message.setFrom(request.senderAddress, request.senderName, &error))
        return failed(error);
    // Rendering comes after every setter, because it builds the letter from what they stored.
    if (!message.render(&error))
        return failed(error);

    smtp.setAuthentication(request.useAuthentication);
    if (request.useAuthentication) {
        smtp.setUsername(request.login);
        smtp.setPassword(request.password);
    }
    smtp.setHost(request.host);
    smtp.setReplyWait(request.replyWaitMs);
    smtp.setPort(request.port);
    smtp.setSecurity(request.security);
    smtp.setTrustedCertificate(request.trustedCertificate);
    smtp.setExtraCaFile(request.extraCaFile);

    const bool sent = smtp.send(message, &out);
    // Dropped only after send() returns, whether or not it succeeded, because the transfer reads
    // the rendered letter while it runs.
    message.discardRendering();
    return sent;
}
