// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SmtpConversation.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The user's words for how an SMTP conversation failed.
namespace SmtpFailureText {

// A server's words as one plain line for the report: control characters
// blanked, at most 300 bytes.
QString printable(QByteArrayView bytes);
// The step a refusal came at ("получатель не принят").
QString refusedStep(SmtpConversation::Step step);
// A refusal in the server's own words: "Сервер отказал: 550 5.1.1 … (получатель не принят)".
QString refusal(SmtpConversation::Step step, const SmtpReply &reply);
// The envelope has addresses that need SMTPUTF8 and the server lacks it.
QString noSmtpUtf8(const QStringList &addresses);
// A letter of size bytes over a server's limit of limit bytes.
QString tooBig(qint64 size, qint64 limit);

} // namespace SmtpFailureText
