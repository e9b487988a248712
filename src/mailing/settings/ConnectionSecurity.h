// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// How a connection to the SMTP server is protected.
//  Auto: STARTTLS when the server offers it (TLS from the first byte on port
//        465); with authentication on, a server that offers no STARTTLS gets
//        no password and the delivery fails.
//  StartTls: STARTTLS is required; a server without it gets nothing.
//  ImplicitTls: TLS from the first byte, on whatever port.
//  None: plain SMTP, the password too; for a network the user trusts.
enum class ConnectionSecurity { Auto, StartTls, ImplicitTls, None };

// The forms used in the settings file and on the command line:
// "auto", "starttls", "tls", "none".
QString connectionSecurityName(ConnectionSecurity security);
// Reads one of those names (any case, surrounding blanks ignored); false for
// anything else, leaving *security alone.
bool parseConnectionSecurity(QStringView text, ConnectionSecurity *security);
