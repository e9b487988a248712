// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSecretStore.h"

#include <QTimer>

// Answers reads and writes out of a State shared with the test, through closures that look at that
// State only when the timer set by answerLater fires.
void FakeSecretStore::read(const QString &, Callback done)
{
    answerLater(
        [state = m_state]() -> Answer {
            if (state->refuses)
                return { Result::Refused, {}, QStringLiteral("refused by the fake") };
            if (!state->secret)
                return { Result::NotFound, {}, {} };
            return { Result::Done, *state->secret, {} };
        },
        std::move(done));
}

void FakeSecretStore::write(const QString &, const QByteArray &data, Callback done)
{
    // The secret lands when the answer comes, as with a store that waits to
    // be unlocked.
    answerLater(
        [state = m_state, data]() -> Answer {
            if (state->refuses)
                return { Result::Refused, {}, QStringLiteral("refused by the fake") };
            state->secret = data;
            return { Result::Done, {}, {} };
        },
        std::move(done));
}

void FakeSecretStore::answerLater(std::function<Answer()> answer, Callback done)
{
    // An unanswered request uses up its place too: with delays { 0, 600 } the third request has
    // index 2, past the end, and gets 0.
    const qsizetype index = m_state->requests++;
    const int delay = index < m_state->delays.size() ? m_state->delays.at(index) : 0;
    if (delay < 0)
        return;
    // The lambda holds the State and not this, so a late answer still lands after the store is
    // gone.
    QTimer::singleShot(delay, [state = m_state, answer = std::move(answer), done = std::move(done)] {
        ++state->answers;
        done(answer());
    });
}
