// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

// One whole reply of an SMTP server: its three-digit code and its lines'
// text after the code, in order ("250-SIZE 1000" gives "SIZE 1000").
struct SmtpReply
{
    int code = 0;
    QList<QByteArray> lines;

    bool isPositive() const { return code >= 200 && code < 400; }
    bool isTemporary() const { return code >= 400 && code < 500; }
    // The RFC 3463 code at the start of the last line ("5.1.1"), when the
    // server gave one that agrees with the reply code; empty otherwise.
    QByteArray enhancedCode() const;
    // The last line as the server wrote it, code included ("550 5.1.1 No").
    QByteArray lastLine() const;
};
