// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineSettings.h"

#include "MailSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("EngineSettings", text);
}

} // namespace

bool EngineSettings::read(const MailSettings &settings, EngineSettings *out, QString *error)
{
    EngineSettings typed;
    bool ok = false;
    typed.port = settings.smtpPort.toInt(&ok);
    if (!ok) {
        if (error)
            *error = tr("Номер порта SMTP-сервера «%1» — не целое число. Отсылка остановлена; "
                        "исправьте порт в настройках.")
                         .arg(settings.smtpPort);
        return false;
    }
    typed.replyWaitMs = settings.replyWaitMs.toInt(&ok);
    if (!ok) {
        if (error)
            *error = tr("Время ожидания ответа сервера «%1» — не целое число миллисекунд. Отсылка "
                        "остановлена; исправьте его в настройках.")
                         .arg(settings.replyWaitMs);
        return false;
    }
    typed.host = settings.smtpHost;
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
    typed.perHour = qMax(0, settings.perHour);
    typed.retries = qMax(0, settings.retries);
    typed.connections = qMax(1, settings.connections);
    *out = typed;
    return true;
}

QByteArray EngineSettings::fingerprint() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString &text) {
        hash.addData(text.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    };
    add(host.trimmed());
    add(QString::number(port));
    add(connectionSecurityName(security));
    add(useAuthentication ? login : QString());
    add(senderAddress);
    add(senderName);
    return hash.result().toHex();
}
