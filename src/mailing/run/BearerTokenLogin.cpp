// SPDX-License-Identifier: GPL-3.0-or-later
#include "BearerTokenLogin.h"

#include "AccessTokenSource.h"
#include "MailSettings.h"
#include "MailingRun.h"

void BearerTokenLogin::install(MailingRun &run, const MailSettings &settings, AccessTokenSource &source)
{
    // The settings are read at every letter, like the run's own: a change
    // applied during a run counts from the next letter on.
    run.setPrepareDelivery([&run, &settings, &source](const DeliveryRequest &request, auto done) {
        if (!settings.useOAuth) {
            done(request, {});
            return;
        }
        source.requestToken(&run, [request, done](const AccessTokenSource::Answer &answer) {
            if (answer.token.isEmpty()) {
                done(request, MailingRun::PrepareError::signIn(answer.message));
                return;
            }
            DeliveryRequest ready = request;
            ready.useAuthentication = true;
            ready.password.clear();
            ready.bearerToken = answer.token;
            done(ready, {});
        });
    });
    run.setLoginRefused([&settings, &source](const QString &credential) {
        return settings.useOAuth && source.tokenRefused(credential);
    });
}
