// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryVerdict.h"

namespace {

// The server refused the login: 530, 534, 535 (the XOAUTH2 refusals too), or
// the delivery found no way to sign in.
bool isLoginRefusal(const DeliveryOutcome &outcome)
{
    const int code = outcome.replyCode;
    return outcome.result == DeliveryOutcome::Failed
        && (outcome.loginRefused || code == 530 || code == 534 || code == 535);
}

// No answer from the server at all: it could not be reached, stopped
// answering, or dropped the connection.
bool isUnanswered(const DeliveryOutcome &outcome)
{
    return outcome.result == DeliveryOutcome::ConnectionFailed || outcome.result == DeliveryOutcome::Unknown
        || (outcome.result == DeliveryOutcome::Failed && outcome.connectionLost);
}

DeliveryVerdict::Action actionOf(const DeliveryOutcome &outcome, const DeliveryVerdict::Circumstances &run)
{
    if (!run.cutOff) {
        if (isLoginRefusal(outcome))
            return DeliveryVerdict::LoginRefused;
        if (outcome.result == DeliveryOutcome::Failed && outcome.tooBig)
            return DeliveryVerdict::TooBig;
        if (outcome.result == DeliveryOutcome::UntrustedCertificate)
            return DeliveryVerdict::AskTrust;
        if (outcome.result == DeliveryOutcome::ConnectionFailed)
            return DeliveryVerdict::ConnectionFailed;
        if (outcome.tooManyConnections && !run.stopRequested && run.severalConnections)
            return DeliveryVerdict::FewerConnections;
    }
    if (outcome.result == DeliveryOutcome::Sent)
        return DeliveryVerdict::Sent;
    // The server may have the letter, cut off or not.
    if (outcome.result == DeliveryOutcome::Unknown)
        return DeliveryVerdict::Unknown;
    if (run.cutOff)
        return DeliveryVerdict::Interrupted;
    if (outcome.temporary && !run.stopRequested && run.attempts <= run.retries)
        return DeliveryVerdict::RetryLater;
    return DeliveryVerdict::Failed;
}

} // namespace

DeliveryVerdict DeliveryVerdict::of(const DeliveryOutcome &outcome, const Circumstances &run)
{
    DeliveryVerdict verdict;
    verdict.action = actionOf(outcome, run);
    // A delivery cut off, or one that ends the run at once, is not counted.
    if (run.cutOff || verdict.action == LoginRefused || verdict.action == TooBig)
        verdict.sign = NoSign;
    else if (isUnanswered(outcome))
        verdict.sign = Unanswered;
    // A certificate question or a crowd turned away says nothing either way.
    else if (outcome.result != DeliveryOutcome::UntrustedCertificate && !outcome.tooManyConnections)
        verdict.sign = Answered;
    return verdict;
}
