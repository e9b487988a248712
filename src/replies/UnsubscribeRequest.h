// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

// A person's request to get no more letters, read from their message.
struct UnsubscribeRequest
{
    // How the message showed it: sent to the List-Unsubscribe mailbox, or
    // with «unsubscribe» / «отписаться» (or the subject the List-Unsubscribe
    // address asks for) as its subject.
    enum class Sign { UnsubscribeMailbox, Subject };

    // The From address: the one to write to no more. Whether it is on the
    // list is for the caller to decide.
    QString address;
    Sign sign = Sign::Subject;
    // The request's own Message-ID (without angle brackets) and Date.
    QString messageId;
    QDateTime date;
};
