// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeLetterSource.h"

#include <QTimer>

// Notes the flag and picks the body at once, so a later answer gives the text as requested.
void FakeLetterSource::requestBody(bool html, std::function<void(const QString &body)> done)
{
    bodyRequests.append(html);
    const QString body = html ? bodyHtml : bodyText;
    if (answerLater)
        QTimer::singleShot(0, [done = std::move(done), body] { done(body); });
    else
        done(body);
}
