// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class AccessTokenSource;
class MailingRun;
struct MailSettings;

// The login by access token (OAuth 2.0) of a mailing run, through the run's
// hooks: when the settings choose the sign-in in the browser, each letter is
// given a token from the source before its connection starts, in place of
// the password; a token the server refuses is renewed and the letter tried
// once more. A source that has no token ends the run with its own words.
class BearerTokenLogin
{
public:
    // settings and source must outlive the run.
    static void install(MailingRun &run, const MailSettings &settings, AccessTokenSource &source);
};
