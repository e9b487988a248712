// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SecretStore.h"

#include <QList>

#include <memory>
#include <optional>

// A secret store for tests that answers each request after a set delay, or
// never. Its state is shared, so a test can watch and change it after the
// store has been handed to a vault.
class FakeSecretStore : public SecretStore
{
public:
    struct State
    {
        // The kept secret; none reads as not found.
        std::optional<QByteArray> secret;
        // Every request is refused.
        bool refuses = false;
        // Delay in milliseconds of each request in turn; -1 never answers.
        // Requests past the list's end answer at once (through the event loop).
        QList<int> delays;
        int requests = 0;
        int answers = 0;
    };

    explicit FakeSecretStore(std::shared_ptr<State> state)
        : m_state(std::move(state))
    { }

    void read(const QString &name, Callback done) override;
    void write(const QString &name, const QByteArray &data, Callback done) override;

private:
    void answerLater(std::function<Answer()> answer, Callback done);

    std::shared_ptr<State> m_state;
};
