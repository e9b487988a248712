// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SecretStore.h"

// The desktop's secret store through QtKeychain (the Secret Service or
// KWallet over D-Bus), under one service name.
class KeychainSecretStore : public SecretStore
{
public:
    explicit KeychainSecretStore(const QString &service);

    // False without an application object or a session bus: then no store
    // can answer, and asking would only cost a wait at every start.
    static bool reachable();

    void read(const QString &name, Callback done) override;
    void write(const QString &name, const QByteArray &data, Callback done) override;

private:
    QString m_service;
};
