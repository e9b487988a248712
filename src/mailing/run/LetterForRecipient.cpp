// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterForRecipient.h"

#include "EngineSettings.h"
#include "MergeCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Parses the body, subject and unsubscribe templates once in prepare(), then fills them with one
// recipient's fields in render() or request(). The two differ in their source: request() takes the
// subject and unsubscribe texts from the settings it is given, while the body stays as prepared.
// hash() reads the unfilled template texts, so its digest does not depend on a recipient.
void addText(QCryptographicHash &hash, const QString &text)
{
    hash.addData(text.toUtf8());
    // The zero byte marks where a text ends: without it "ab" then "c" would hash the same as "a"
    // then "bc".
    hash.addData(QByteArrayView("\0", 1));
}

LetterTemplate subjectTemplate(const QString &text, const LetterTemplate &prepared,
    LetterTemplate::Kind kind = LetterTemplate::Kind::Subject)
{
    // The same text as prepared needs no second parse.
    return text == prepared.text() ? prepared : LetterTemplate::parse(text, kind);
}

} // namespace

bool LetterForRecipient::prepare(
    const QString &subject, const QString &body, bool html, const QString &unsubscribe, QString *error)
{
    QString first;
    m_body = LetterTemplate::parse(body.isEmpty() ? u" "_s : body,
        html ? LetterTemplate::Kind::Html : LetterTemplate::Kind::PlainText, &first);
    // The error pointer is passed on only while first is empty, so the text kept is that of the
    // earliest failure in the order body, subject, unsubscribe. All three templates are replaced
    // even when one fails.
    m_subject
        = LetterTemplate::parse(subject, LetterTemplate::Kind::Subject, first.isEmpty() ? &first : nullptr);
    m_unsubscribe
        = LetterTemplate::parse(unsubscribe, LetterTemplate::Kind::Url, first.isEmpty() ? &first : nullptr);
    if (error)
        *error = first;
    return first.isEmpty();
}

bool LetterForRecipient::check(const QList<MergeFields> &recipients, QString *error) const
{
    const MergeCheck result = MergeCheck::check({ m_subject, m_body, m_unsubscribe }, recipients);
    // Written only on failure, unlike in prepare(), which also empties the caller's text on
    // success.
    if (!result.ok() && error)
        *error = result.message();
    return result.ok();
}

LetterForRecipient::Letter LetterForRecipient::render(const MergeFields &recipient) const
{
    return { m_subject.render(recipient), m_body.render(recipient), m_unsubscribe.render(recipient) };
}

DeliveryRequest LetterForRecipient::request(const MergeFields &recipient, const EngineSettings &settings,
    const QStringList &attachments, const QString &baseFolder) const
{
    DeliveryRequest request;
    request.subject = subjectTemplate(settings.subject, m_subject).render(recipient);
    request.body = m_body.render(recipient);
    request.html = isHtml();
    request.unsubscribe
        = subjectTemplate(settings.unsubscribe, m_unsubscribe, LetterTemplate::Kind::Url).render(recipient);
    request.recipientAddress = recipient.address;
    request.recipientName = recipient.name;
    request.senderAddress = settings.senderAddress;
    request.senderName = settings.senderName;
    request.attachments = attachments;
    request.baseFolder = baseFolder;
    request.host = settings.host;
    request.port = settings.port;
    request.replyWaitMs = settings.replyWaitMs;
    request.security = settings.security;
    request.extraCaFile = settings.extraCaFile;
    request.useAuthentication = settings.useAuthentication;
    request.login = settings.login;
    request.password = settings.password;
    return request;
}

QByteArray LetterForRecipient::hash(
    const QStringList &attachments, const QList<PersonalAttachment> &personal) const
{
    // The order of the parts and their separators are part of the digest: changing either gives
    // other digests for the same letter, and those in earlier journals would no longer match.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addText(hash, m_subject.text());
    addText(hash, isHtml() ? u"html"_s : u"text"_s);
    addText(hash, m_body.text());
    addText(hash, m_unsubscribe.text());
    for (const QString &name : attachments) {
        // The folder is left out, so moving an unchanged file keeps the digest, while renaming it
        // changes it.
        addText(hash, QFileInfo(name).fileName());
        QFile file(name);
        // A file that cannot be opened still counts by its name.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        hash.addData(QByteArrayView("\0", 1));
    }
    // Nothing is added without personal files, so earlier journals' digests hold.
    for (const PersonalAttachment &attachment : personal) {
        addText(hash, u"personal"_s);
        addText(hash, attachment.folder());
        addText(hash, attachment.pattern());
    }
    return hash.result().toHex();
}
