// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"

#include <QString>

// How a delivery ended, beyond its true/false result. A connection failure
// (host not found, refused, no answer in time, greeting or hello refused, TLS
// could not be set up or is missing where the choice of security requires
// it, empty host, bad port) is what the caller treats as an error that stops
// the run; a delivery failure after the connection was up (authentication,
// sender, recipient or data refused, connection lost, an unreadable
// attachment) only fails this one recipient. An untrusted certificate stopped
// the connection before anything was sent: certificate says which, so the
// caller can ask the user whether to accept it (and warn when it changed).
// Unknown: the whole letter and its closing "." went out, but no answer came
// in time (or the connection was cut, or the delivery cancelled): the server
// may have kept the letter, so sending it again could deliver it twice.
// The text never holds the password.
struct SendOutcome
{
    enum class Kind { Delivered, ConnectionFailed, DeliveryFailed, Cancelled, UntrustedCertificate, Unknown };
    Kind kind = Kind::Delivered;
    QString text;
    // Filled for UntrustedCertificate only.
    CertificateDetails certificate;
    // The code of the server's refusal (e.g. 451, 550); 0 when none came.
    int replyCode = 0;
    // The connection timed out or dropped after the hello: trying later may help.
    bool transient = false;
    // The server refused the sign-in (whatever its reply code), or offered
    // no way to sign in that the client has.
    bool loginRefused = false;
    // The letter is larger than the server takes (its SIZE): nothing was sent.
    bool tooBig = false;
};
