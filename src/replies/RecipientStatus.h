// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// What a delivery report says about one recipient.
struct RecipientStatus
{
    enum class Action { Failed, Delayed, Delivered, Relayed, Expanded };
    // What the report means for the address: a permanent failure (5.x.x)
    // says the mailbox is not there or refuses; a temporary one (4.x.x, or a
    // delay) says nothing yet about the mailbox.
    enum class Outcome { PermanentFailure, TemporaryFailure, Delivered };

    QString finalRecipient;
    // The address as the sender gave it, when the report names it.
    QString originalRecipient;
    Action action = Action::Failed;
    // "5.1.1"; empty when a report without codes says nothing more exact.
    QString status;
    // The receiving server's own words ("550 5.1.1 User unknown").
    QString diagnostic;
    Outcome outcome = Outcome::PermanentFailure;

    // The Action field's value ("failed", "delayed (retrying)"), or nothing
    // when it is none of the five.
    static std::optional<Action> actionFrom(const QString &field);
    // The status code at the start of a Status field ("5.1.1 (bad mailbox)"):
    // class 2, 4 or 5, subject and detail of one to three digits. Empty when
    // there is none.
    static QString statusFrom(const QString &field);
    // The first status code standing on its own in free text, as servers
    // write it in their replies ("550 5.1.1 <a@b.ru>: unknown"); not a piece
    // of an IP address or a version number (a subject of 0 to 7, as RFC 3463
    // defines them). Empty when there is none.
    static QString statusIn(const QString &text);
    // The outcome of an action and a status code; nothing when the two
    // disagree (a failure with a success code, a delivery with a failure code).
    static std::optional<Outcome> outcomeOf(Action action, const QString &status);
    // The text is an address: one "@" with something on both sides, no
    // white space, angle brackets, control characters or invisible format
    // characters (which could make one address look like another).
    static bool looksLikeAddress(const QString &text);
};
