// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLetterCheck.h"

#include "EngineSettings.h"
#include "LetterForRecipient.h"
#include "LetterSource.h"
#include "Prompter.h"
#include "RunPreflight.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

RunLetterCheck::RunLetterCheck(
    Prompter &prompter, LetterSource &letter, LetterForRecipient &letterFor, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_letter(letter)
    , m_letterFor(letterFor)
{ }

void RunLetterCheck::check(const QString &body, const EngineSettings &engine,
    const QList<MergeFields> &recipients, const std::optional<QByteArray> &earlierDigest)
{
    RunPreflight preflight;
    QString error;
    if (!preflight.check({ engine.subject, body.isEmpty() ? u" "_s : body, engine.html, m_letter.baseFolder(),
                             m_letter.attachmentFiles(), engine.unsubscribe },
            recipients, &error)
        || !m_letterFor.prepare(engine.subject, body, engine.html, engine.unsubscribe, &error)) {
        emit refused(error, false);
        return;
    }
    if (!earlierDigest || *earlierDigest == m_letterFor.hash(m_letter.attachmentFiles())) {
        emit confirmed();
        return;
    }
    QPointer<RunLetterCheck> self(this);
    const int generation = m_generation;
    m_prompter.openYesNo(tr("Продолжение рассылки"),
        tr("Письмо или вложения изменились после прерванной рассылки: продолжение разошлёт оставшимся "
           "адресатам уже другое письмо. Всё равно продолжить?"),
        [self, generation](bool yes) {
            if (!self || self->m_generation != generation)
                return;
            if (yes) {
                emit self->confirmed();
                return;
            }
            emit self->refused(tr("Письмо изменилось после прерванной рассылки, и она не продолжена. "
                                  "Верните прежнее письмо или начните рассылку заново."),
                true);
        });
}
