// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpFailureText.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

// Builds the Russian sentences shown when a server refuses a letter or cannot take it, translating
// each under the context "SmtpClient". A refusal is put together from a general summary, the
// server's last reply line and the step it came at. Server words and joined addresses pass through
// printable() first, so they stay on one line and of bounded length.
QString tr(const char *text)
{
    return QCoreApplication::translate("SmtpClient", text);
}

QString megabytes(qint64 bytes)
{
    return QLocale(QLocale::Russian).toString(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

namespace SmtpFailureText {

QString printable(QByteArrayView bytes)
{
    // The cut is made in bytes before decoding, so a multi-byte character split at byte 300 ends
    // as a replacement character. qMin is needed because first() must not ask for more than the
    // view holds.
    QString text = QString::fromUtf8(bytes.first(qMin(bytes.size(), qsizetype(300))));
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return text;
}

QString refusedStep(SmtpConversation::Step step)
{
    using Step = SmtpConversation::Step;
    switch (step) {
    case Step::Greeting:
        return tr("сервер не принял соединение");
    case Step::Hello:
        return tr("приветствие не принято");
    case Step::StartTls:
        return tr("шифрование не включено");
    case Step::Auth:
        return tr("вход не выполнен");
    case Step::Mail:
        return tr("отправитель не принят");
    case Step::Recipient:
        return tr("получатель не принят");
    case Step::Data:
    case Step::Letter:
        return tr("письмо не принято");
    }
    // A step without a case gives an empty string, which leaves empty parentheses in refusal().
    return {};
}

QString refusal(SmtpConversation::Step step, const SmtpReply &reply)
{
    const QString summary = step == SmtpConversation::Step::Auth ? tr("Сервер не принял логин или пароль")
                                                                 : tr("Сервер отказал");
    // All three values go into one arg() call, so a "%3" in the server's own words is not taken
    // for a place marker.
    return QStringLiteral("%1: %2 (%3)").arg(summary, printable(reply.lastLine()), refusedStep(step));
}

QString noSmtpUtf8(const QStringList &addresses)
{
    return tr("Сервер не принимает адреса с буквами не латиницей до «@» (он не предлагает SMTPUTF8): %1. "
              "Письмо не отправлено; попросите адрес, записанный латиницей, или отправьте через сервер, "
              "который принимает такие адреса.")
        .arg(printable(addresses.join(QStringLiteral(", ")).toUtf8()));
}

QString tooBig(qint64 size, qint64 limit)
{
    return tr("Письмо (%1 МБ) больше, чем принимает сервер (%2 МБ)").arg(megabytes(size), megabytes(limit));
}

} // namespace SmtpFailureText
