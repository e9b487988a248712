// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How a delivery ended, beyond its true/false result. A connection failure
// (host not found, refused, no answer in time, greeting or hello refused, TLS
// could not be set up, empty host, bad port) is what the caller treats as an
// error that stops the run; a delivery failure after the connection was up
// (authentication, sender, recipient or data refused, connection lost, an
// unreadable attachment) only fails this one recipient. The text never holds
// the password.
struct SendOutcome
{
    enum class Kind { Delivered, ConnectionFailed, DeliveryFailed, Cancelled };
    Kind kind = Kind::Delivered;
    QString text;
};
