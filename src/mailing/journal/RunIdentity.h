// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>

struct EngineSettings;

// Who a mailing's letters come from and where they go: the sender, the
// server, the login and how it signs in. A mailing goes on only with the
// same values, so that the rest of it is not sent as someone else or
// through another account.
struct RunIdentity
{
    Q_DECLARE_TR_FUNCTIONS(RunIdentity)
public:
    QString sender;
    // "host:port".
    QString server;
    QString login;
    // "password", "oauth" or "none".
    QString signIn;

    static RunIdentity of(const EngineSettings &settings, bool useOAuth);
    bool isEmpty() const { return sender.isEmpty() && server.isEmpty(); }

    // Empty when other is the same; else a Russian text that names what
    // changed and says what to do.
    QString differenceFrom(const RunIdentity &other) const;

    bool operator==(const RunIdentity &other) const = default;
};
