// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SendOutcome.h"

#include <QString>
#include <QStringList>

class MailMessage;
class SmtpClient;

// Composes the letter for one recipient on message and delivers it through
// smtp over a connection of its own. True when the server took the letter.
//
// False covers two cases that the caller tells apart by outcome->kind: a
// connection failure (the caller shows its text as an error and stops), or a
// delivery failure once connected (this recipient fails, with the reason).
// Attachment names whose file does not exist are passed over silently.
//
// The SMTP client is the caller's long-lived object rather than a hidden
// global, so the function is callable from a worker thread and tests can give
// their own; it comes after the letter's fifteen values. Status and progress
// arrive through smtp's signals, emitted on the calling thread.
bool SendToRecipient(MailMessage *message, const QString &subject, const QString &body,
    const QString &recipientAddress, const QString &recipientName, const QString &authorAddress,
    const QString &authorName, bool html, const QStringList &attachments, bool authorization,
    const QString &login, const QString &password, const QString &host, int port, int connectTimeoutMs,
    SmtpClient &smtp, SendOutcome *outcome = nullptr);
