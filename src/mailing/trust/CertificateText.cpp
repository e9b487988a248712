// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateText.h"

#include "CertificateDetails.h"

#include <QCoreApplication>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// Composes the plain-text prompt that shows a certificate to the user, one labelled line per fact,
// with advice at the end. All values come ready from CertificateDetails; only the dates are
// formatted here.
QString tr(const char *text)
{
    return QCoreApplication::translate("CertificateText", text);
}

// The C locale: the same digits whatever the system's, as in the report.
QString dateText(const QDateTime &moment)
{
    // A certificate without a readable date still gets its line, with a word for "unknown" in
    // place of the date.
    if (!moment.isValid())
        return tr("неизвестно");
    // The day is taken in UTC, so an expiry at 23:30 UTC on 1 May reads 01.05 even where the local
    // clock already shows 2 May.
    return QLocale::c().toString(moment.toUTC().date(), u"dd.MM.yyyy"_s);
}

} // namespace

QString CertificateText::forPrompt(const CertificateDetails &certificate)
{
    QString text;
    // The warning goes first, ahead of the server's name, so that it is read before the details.
    if (certificate.changed)
        text += tr("ВНИМАНИЕ: сертификат этого сервера ИЗМЕНИЛСЯ с тех пор, как вы ему доверились. Если "
                   "администратор сервера не сообщал о замене сертификата, не принимайте его.")
            + u"\n\n"_s;
    text += tr("Сервер: %1, порт %2").arg(certificate.host).arg(certificate.port) + u'\n';
    text += tr("Владелец: %1").arg(certificate.subject) + u'\n';
    text += tr("Издатель: %1").arg(certificate.issuer) + u'\n';
    text += tr("Действителен с %1 по %2")
                .arg(dateText(certificate.validFrom), dateText(certificate.validUntil))
        + u'\n';
    text += tr("Причина: %1").arg(certificate.reason) + u'\n';
    // The fingerprint stands right above the advice that asks the user to compare it.
    text += tr("Отпечаток SHA-256: %1").arg(certificate.fingerprintSha256()) + u"\n\n"_s;
    text += tr("Доверяйте сертификату, только если его отпечаток совпадает с тем, что сообщил "
               "администратор сервера. Иначе отмените: отсылка остановится.");
    return text;
}
