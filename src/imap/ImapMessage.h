// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>

// One message read from the mailbox: its UID, when the server received it,
// and the whole raw message.
struct ImapMessage
{
    quint32 uid = 0;
    QDateTime arrived; // INTERNALDATE; invalid when the server gave none
    QByteArray raw;
};
