// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeliveryRequest.h"
#include "SendOutcome.h"

class MailMessage;
class SmtpClient;

// Composes the letter of request on message and delivers it through smtp over
// a connection of its own. True when the server took the letter.
//
// False covers two cases that the caller tells apart by outcome->kind: a
// connection failure (the caller shows its text as an error and stops), or a
// delivery failure once connected (this recipient fails, with the reason).
// An attachment that is missing or no regular file fails the letter before
// anything is sent.
//
// The message and the SMTP client are the caller's long-lived objects rather
// than hidden globals, so the function is callable from a worker thread and
// tests can give their own. Status and progress arrive through smtp's
// signals, emitted on the calling thread.
// Composes and renders the letter of request on message, exactly as
// SendToRecipient sends it; false with the reason when it cannot be made
// (an unreadable attachment or picture, a refused address or header).
bool ComposeForRecipient(const DeliveryRequest &request, MailMessage &message, QString *error = nullptr);

bool SendToRecipient(
    const DeliveryRequest &request, MailMessage &message, SmtpClient &smtp, SendOutcome *outcome = nullptr);
