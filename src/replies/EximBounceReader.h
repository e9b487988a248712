// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BounceReport.h"

#include <QString>

// Reads Exim's plain-text notices ("This message was created automatically
// by mail delivery software."): the failure notice with "The following
// address(es) failed:" and the delay warning with "The address(es) to
// which the message has not yet been delivered …". Each address stands
// indented by two spaces, the reason under it by more; the returned letter
// follows "------ This is a copy of the message".
namespace EximBounceReader {

// False when the text is not Exim's notice. Otherwise fills in the report:
// Recognised, or Unrecognised when its kind or a block cannot be read.
bool read(const QString &text, BounceReport *bounce);

} // namespace EximBounceReader
