// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"

// What a delivery's outcome means for its entry and for the run, decided
// from the outcome and the few facts of the run that matter; the run carries
// the decision out. Holds no state and asks nothing, so every outcome can be
// tried without a run.
class DeliveryVerdict
{
public:
    enum Action {
        // The server refused the login: the run may renew the credential
        // once, else it stops before the next letter.
        LoginRefused,
        // The letter is larger than the server takes: so is every other, and
        // the run stops before the next one.
        TooBig,
        // The certificate is not trusted: the user is asked (unless already
        // accepting it), the letter waits for the answer.
        AskTrust,
        // The connection could not be made: the run ends with an error.
        ConnectionFailed,
        // The server turned the connection away for the crowd: the run goes
        // on with fewer, and the letter goes again.
        FewerConnections,
        Sent,
        // The whole letter went out without an answer: never sent again.
        Unknown,
        // Failed for now: tried again at the end of the run.
        RetryLater,
        Failed,
        // Cut off by Stop or a close: the letter is still to be sent.
        Interrupted,
    };
    // What the delivery says about the server being there, for the count of
    // unanswered deliveries in a row.
    enum Sign {
        // Says nothing either way: the count stays.
        NoSign,
        // The server answered: the count starts again.
        Answered,
        // No answer at all: one more in the row.
        Unanswered,
    };
    // The facts of the run the decision depends on.
    struct Circumstances
    {
        // Stop or a close cut this delivery off.
        bool cutOff = false;
        // Stop was given: no new delivery starts.
        bool stopRequested = false;
        // The run has more than one connection to give up.
        bool severalConnections = false;
        // Tries of the letter so far, this one included, and the retries
        // the settings allow.
        int attempts = 0;
        int retries = 0;
    };

    static DeliveryVerdict of(const DeliveryOutcome &outcome, const Circumstances &run);

    Action action = Failed;
    Sign sign = NoSign;
};
