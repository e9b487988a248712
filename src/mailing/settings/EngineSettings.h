// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConnectionSecurity.h"

#include <QByteArray>
#include <QString>

struct MailSettings;

// The settings as the mailing engine uses them: only what decides how the
// letters go, with the limits the engine needs.
struct EngineSettings
{
    QString host;
    int port = 25;
    // Bound on every wait for a server reply, in milliseconds.
    int replyWaitMs = 6000;
    ConnectionSecurity security = ConnectionSecurity::Auto;
    QString extraCaFile;
    bool useAuthentication = false;
    QString login;
    QString password;

    QString senderAddress;
    QString senderName;
    QString subject;
    QString unsubscribe;
    bool html = false;

    int pauseSeconds = 0;
    int perHour = 0;
    int perDay = 0;
    int retries = 2;
    // The first pause before a retry, in seconds.
    int retryPauseSeconds = 30;
    int connections = 1;

    static EngineSettings of(const MailSettings &settings);

    // A digest of what decides where and how the letters go (server,
    // sender, security; never the password), to tell a run's settings from
    // another's.
    QByteArray fingerprint() const;
};
