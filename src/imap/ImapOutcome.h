// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"

#include <QString>

// How a mailbox check over IMAP ended.
struct ImapOutcome
{
    enum class Kind {
        Done, // every message found was read
        ConnectionFailed, // no connection, or it broke or stalled
        UntrustedCertificate, // certificate holds the details
        LoginRefused,
        Failed, // the server refused a step or broke the protocol
        Cancelled
    };
    Kind kind = Kind::Done;
    QString text; // in the user's words; never the password or the token
    CertificateDetails certificate;
    qsizetype found = 0; // messages the search found
};
