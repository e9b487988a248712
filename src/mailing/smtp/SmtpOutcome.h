// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SendOutcome.h"
#include "SmtpConversation.h"
#include "SmtpEnding.h"

// How a delivery ended, told from its conversation and what the client saw:
// the kind the run acts on, the user's words for it, the reply code and
// whether trying later may help. The texts hold no secret the server did not
// send back; the client masks those.
namespace SmtpOutcome {

SendOutcome of(const SmtpConversation &conversation, const SmtpEnding &ending);

} // namespace SmtpOutcome
