// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BounceReport.h"

typedef struct _GMimeObject GMimeObject;

// Reads a multipart/report of report-type delivery-status (RFC 3464, and
// its UTF-8 form of RFC 6533): the text for people, the status for each
// recipient, and the returned letter or its headers. Postfix, Sendmail,
// Exim, Exchange, Gmail, Yandex and Mail.ru all send this form.
namespace DeliveryStatusReader {

// Fills in the report's format, server, recipients and original Message-ID,
// and makes it Recognised; Unrecognised with the problem when a part or a
// field the reading needs is missing or makes no sense.
void read(GMimeObject *report, BounceReport *bounce);

} // namespace DeliveryStatusReader
