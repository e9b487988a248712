// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeliveryRequest.h"
#include "LetterTemplate.h"
#include "MergeFields.h"
#include "PersonalAttachment.h"

#include <QList>
#include <QString>
#include <QStringList>

struct EngineSettings;

// The letter one recipient gets: the subject, the text and the unsubscribe
// address with that recipient's fields filled in. The run, «Предпросмотр»,
// «Пробное письмо» and the command line's dry run all make their letters
// here, so a preview shows exactly what is sent.
class LetterForRecipient
{
public:
    struct Letter
    {
        QString subject;
        QString body;
        QString unsubscribe;
    };

    // Takes the letter's templates; false with a Russian text that says what
    // to fix when one of them does not parse. An empty body is a single
    // space, as a letter always has some text.
    bool prepare(const QString &subject, const QString &body, bool html, const QString &unsubscribe,
        QString *error = nullptr);
    // Every recipient's fields fill every placeholder that has no default;
    // else false with a text naming what is missing and for whom.
    bool check(const QList<MergeFields> &recipients, QString *error = nullptr) const;

    Letter render(const MergeFields &recipient) const;

    // The whole request for one delivery: the letter for the recipient, the
    // sender and server from settings (whose subject and unsubscribe address
    // are taken afresh, so a change applied during a run counts from the next
    // letter) and the files to attach.
    DeliveryRequest request(const MergeFields &recipient, const EngineSettings &settings,
        const QStringList &attachments, const QString &baseFolder) const;

    // A digest of the letter as prepared and of the attached files' names
    // and contents: equal digests, the same letters.
    // The patterns of the recipients' own files count by their folder and
    // pattern; each file's own digest is the journal's, per entry.
    QByteArray hash(const QStringList &attachments, const QList<PersonalAttachment> &personal = {}) const;

    const QString &body() const { return m_body.text(); }
    bool isHtml() const { return m_body.kind() == LetterTemplate::Kind::Html; }

private:
    LetterTemplate m_subject { LetterTemplate::parse({}, LetterTemplate::Kind::Subject) };
    LetterTemplate m_body;
    LetterTemplate m_unsubscribe { LetterTemplate::parse({}, LetterTemplate::Kind::Subject) };
};
