// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BounceReport.h"

#include <QByteArrayView>

// Tells whether one message from the sender's mailbox is a delivery report
// and reads it: the standard multipart/report (RFC 3464), qmail's and
// Exim's plain notices. A message that looks like a report by its sender
// (MAILER-DAEMON, postmaster) or its subject («Undelivered Mail Returned to
// Sender», «Недоставленное сообщение») but that none of these readings can
// read is Unrecognised, never guessed at. Read receipts and everything else
// are NotAReport.
namespace BounceReader {

// message: the raw message (RFC 5322), as the mailbox holds it.
BounceReport read(QByteArrayView message);

} // namespace BounceReader
