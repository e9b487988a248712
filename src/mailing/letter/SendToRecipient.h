// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeliveryRequest.h"

class MailMessage;

// Composes and renders the letter of request on message, exactly as it is
// sent or written out; false with the reason when it cannot be made (an
// unreadable attachment or picture, a refused address or header). Attachment
// names whose file does not exist are passed over silently.
bool ComposeForRecipient(const DeliveryRequest &request, MailMessage &message, QString *error = nullptr);
