// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPreflight.h"

#include "InlinePictures.h"
#include "MailMessage.h"
#include "MergeCheck.h"
#include "ReportText.h"

#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Filled in from a table, a picture's address may only point at the web.
bool isRemotePicture(const QString &address)
{
    if (address.isEmpty())
        return true; // no picture at all
    // Spaces and control characters are refused before the address is parsed. The caller has
    // trimmed the ends, so a space found here stands inside the address.
    for (QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so an address written with HTTPS in capitals passes
    // too. The host is tested apart because an address may parse without one.
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty();
}

} // namespace

bool RunPreflight::check(const Letter &letter, const QList<MergeFields> &recipients, QString *error) const
{
    QString reason;
    const LetterTemplate body = LetterTemplate::parse(
        letter.body, letter.html ? LetterTemplate::Kind::Html : LetterTemplate::Kind::PlainText, &reason);
    // The reason is passed on only while it is still empty, so the user reads about the first
    // template that failed: the body, then the subject, then the unsubscribe address.
    const LetterTemplate subject = LetterTemplate::parse(
        letter.subject, LetterTemplate::Kind::Subject, reason.isEmpty() ? &reason : nullptr);
    const LetterTemplate unsubscribe = LetterTemplate::parse(
        letter.unsubscribe, LetterTemplate::Kind::Url, reason.isEmpty() ? &reason : nullptr);
    // Placeholders are compared with the table only when all three templates were read; otherwise
    // the parse error is the answer.
    if (reason.isEmpty()) {
        const MergeCheck merge = MergeCheck::check({ subject, body, unsubscribe }, recipients);
        if (!merge.ok())
            reason = merge.message();
    }
    // The chain stops at the first check that fails, and that check has written the reason. On
    // success the function returns here and leaves the caller's error as it was.
    if (reason.isEmpty() && checkAttachments(letter.attachments, &reason)
        && checkUnsubscribe(unsubscribe, recipients, &reason) && checkPictures(letter, recipients, &reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

bool RunPreflight::checkAttachments(const QStringList &files, QString *error) const
{
    for (const QString &file : files) {
        const QFileInfo info(file);
        // isFile() is false for a folder as well as for a path that is gone, so a folder put in
        // place of the attachment stops the run too.
        if (!info.isFile() || !info.isReadable()) {
            *error = tr("Вложение «%1» не найдено или не читается. Верните файл на место или уберите его из "
                        "списка вложений.")
                         .arg(ReportText::oneLine(file));
            return false;
        }
    }
    return true;
}

bool RunPreflight::checkUnsubscribe(
    const LetterTemplate &unsubscribe, const QList<MergeFields> &recipients, QString *error) const
{
    // Without placeholders the address is the same for all recipients and is checked once, even
    // when the recipient list is empty. With them it is filled in for one recipient after another,
    // and the first bad result ends the check with that recipient's address in the reason.
    if (unsubscribe.placeholders().isEmpty())
        return MailMessage::checkUnsubscribe(unsubscribe.text(), error);
    for (const MergeFields &fields : recipients) {
        QString reason;
        if (!MailMessage::checkUnsubscribe(unsubscribe.render(fields), &reason)) {
            *error = tr("%1 (адресат %2)").arg(reason, ReportText::oneLine(fields.address));
            return false;
        }
    }
    return true;
}

bool RunPreflight::checkPictures(
    const Letter &letter, const QList<MergeFields> &recipients, QString *error) const
{
    if (!letter.html)
        return true;
    // The pictures the letter names as written; those with a placeholder
    // are left alone here and filled in for every recipient below.
    InlinePictures pictures;
    if (!pictures.collect(letter.body, letter.baseFolder, error))
        return false;
    for (const QString &reference : InlinePictures::references(letter.body)) {
        if (!reference.contains(u"{{"_s))
            continue;
        const LetterTemplate address = LetterTemplate::parse(reference, LetterTemplate::Kind::PlainText);
        for (const MergeFields &fields : recipients) {
            const QString filled = address.render(fields).trimmed();
            // An empty value passes as no picture. A path on this computer, a plain http address
            // or one with a space inside refuses the whole run at the first recipient who has it.
            if (!isRemotePicture(filled)) {
                *error = tr("Адрес картинки «%1» для адресата %2 получается «%3». Поле таблицы в адресе "
                            "картинки может дать только ссылку https://…; исправьте значение в таблице или "
                            "вставьте картинку в письмо.")
                             .arg(ReportText::oneLine(reference), ReportText::oneLine(fields.address),
                                 ReportText::oneLine(filled.left(200)));
                return false;
            }
        }
    }
    return true;
}
