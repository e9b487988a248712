// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A store of small secrets kept for the user by the desktop (or, in tests, a
// fake of one). Requests answer later, through the event loop, and may take
// as long as the store needs, for instance while it waits for the user to
// unlock it. The callback may run after whoever asked has stopped waiting,
// so it must own what it touches.
class SecretStore
{
public:
    enum class Result {
        // Read: the secret is in data. Write: the secret is kept.
        Done,
        // Read only: the store answers and holds nothing under that name.
        NotFound,
        // The store cannot serve (none installed, access refused); detail
        // holds its own words, if any.
        Refused,
    };
    struct Answer
    {
        Result result = Result::Refused;
        QByteArray data;
        QString detail;
    };
    using Callback = std::function<void(const Answer &)>;

    virtual ~SecretStore() = default;

    virtual void read(const QString &name, Callback done) = 0;
    virtual void write(const QString &name, const QByteArray &data, Callback done) = 0;
};
