// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QObject;

// Where the run gets the access token for a bearer-token login (OAuth 2.0):
// asked before each delivery, it answers from the event loop, renewing the
// token with the provider when it is about to run out.
class AccessTokenSource
{
public:
    struct Answer
    {
        // Empty when there is none; message then says why, for the user.
        QString token;
        QString message;
        // The provider no longer accepts the sign-in: the user must sign in again.
        bool signInExpired = false;
    };

    virtual ~AccessTokenSource() = default;

    // Calls done exactly once, never from inside this call, unless context
    // is gone by then.
    virtual void requestToken(QObject *context, std::function<void(const Answer &)> done) = 0;
    // The server refused this token. True when the next request brings a
    // renewed one worth another try; false when the token had just been
    // renewed after a refusal (renewing again would not help).
    virtual bool tokenRefused(const QString &token) = 0;
};
