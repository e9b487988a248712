// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BounceReport.h"

#include <QString>

// Reads qmail's own failure notice ("Hi. This is the qmail-send program
// at …"): a "<address>:" line for each recipient, the remote server's words
// under it, and the returned letter after "--- Below this line is a copy of
// the message." (or only its headers).
namespace QmailBounceReader {

// False when the text is not qmail's notice. Otherwise fills in the report:
// Recognised, or Unrecognised when a block cannot be read.
bool read(const QString &text, BounceReport *bounce);

} // namespace QmailBounceReader
