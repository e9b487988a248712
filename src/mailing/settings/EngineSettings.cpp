// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineSettings.h"

#include "MailSettings.h"

#include <QCryptographicHash>

// Copies the user's settings into the engine's own form, raising numbers that are too low to the
// least the engine works with, and digests the part that identifies a run. Upper limits are not
// applied here.
EngineSettings EngineSettings::of(const MailSettings &settings)
{
    EngineSettings typed;
    typed.host = settings.smtpHost;
    typed.port = settings.smtpPort;
    typed.replyWaitMs = qMax(0, settings.replyWaitMs);
    typed.security = settings.security;
    typed.extraCaFile = settings.extraCaFile;
    typed.useAuthentication = settings.useAuthentication;
    typed.login = settings.login;
    typed.password = settings.password;
    typed.senderAddress = settings.senderAddress;
    typed.senderName = settings.senderName;
    typed.subject = settings.subject;
    typed.unsubscribe = settings.unsubscribe;
    typed.html = settings.sendAsHtml;
    typed.pauseSeconds = qMax(0, settings.pauseSeconds);
    // A negative limit becomes 0, which means no limit: -5 per hour reads as unlimited.
    typed.perHour = qMax(0, settings.perHour);
    typed.perDay = qMax(0, settings.perDay);
    typed.retries = qMax(0, settings.retries);
    typed.retryPauseSeconds = qMax(0, settings.retryPauseSeconds);
    typed.connections = qMax(1, settings.connections);
    return typed;
}

QByteArray EngineSettings::fingerprint() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString &text) {
        hash.addData(text.toUtf8());
        // The NUL marks where each field ends; without it "ab" and "c" would hash like "a" and
        // "bc".
        hash.addData(QByteArrayView("\0", 1));
    };
    add(host.trimmed());
    add(QString::number(port));
    add(connectionSecurityName(security));
    // A login that is not in use must not change the digest.
    add(useAuthentication ? login : QString());
    add(senderAddress);
    add(senderName);
    return hash.result().toHex();
}
