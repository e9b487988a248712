// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLetterCheck.h"

#include "EngineSettings.h"
#include "LetterForRecipient.h"
#include "LetterSource.h"
#include "Prompter.h"
#include "ReportText.h"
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
    const QList<MergeFields> &recipients, const QList<int> &rows,
    const std::optional<QByteArray> &earlierDigest)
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
    const QString missing = missingFilesText(m_letter.personalAttachments(), recipients, rows);
    if (missing.isEmpty() || m_missingFiles == MissingFiles::SendOthers) {
        checkDigest(earlierDigest);
        return;
    }
    if (m_missingFiles == MissingFiles::Refuse) {
        emit refused(m_missingHint.isEmpty() ? missing : missing + u' ' + m_missingHint, false);
        return;
    }
    QPointer<RunLetterCheck> self(this);
    const int generation = m_generation;
    m_prompter.openConfirm(tr("Персональные вложения"),
        missing + u"\n\n"_s
            + tr("Отправить письмо остальным адресатам? Тем, для кого нет файла, письмо не уйдёт, и в "
                 "таблице результатов будет сказано почему."),
        tr("Отправить остальным"), [self, generation, earlierDigest, missing](bool send) {
            if (!self || self->m_generation != generation)
                return;
            if (send)
                self->checkDigest(earlierDigest);
            else
                emit self->refused(tr("Рассылка отменена: %1").arg(missing), false);
        });
}

QString RunLetterCheck::missingFilesText(const QList<PersonalAttachment> &attachments,
    const QList<MergeFields> &recipients, const QList<int> &rows)
{
    if (attachments.isEmpty())
        return {};
    // Named up to this many; the count says how many there are in all.
    constexpr int Named = 10;
    QStringList named;
    int count = 0;
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        QStringList files;
        for (const PersonalAttachment &attachment : attachments) {
            const PersonalAttachment::File file = attachment.resolve(recipients.at(i));
            if (file.problem != PersonalAttachment::Problem::None)
                files << ReportText::oneLine(file.name.left(200));
        }
        if (files.isEmpty())
            continue;
        ++count;
        if (named.size() < Named)
            named << tr("строка %1 (%2) — %3")
                         .arg(rows.value(i, int(i)) + 1)
                         .arg(ReportText::oneLine(recipients.at(i).address), files.join(u", "_s));
    }
    if (count == 0)
        return {};
    // "для" takes the genitive: 1, 21, 31… адресата, the rest адресатов.
    const bool one = count % 10 == 1 && count % 100 != 11;
    return (one ? tr("Для %1 адресата нет файла: %2") : tr("Для %1 адресатов нет файла: %2"))
        .arg(count)
        .arg(named.join(u", "_s) + (count > named.size() ? u", …"_s : QString()));
}

void RunLetterCheck::checkDigest(const std::optional<QByteArray> &earlierDigest)
{
    if (!earlierDigest
        || *earlierDigest == m_letterFor.hash(m_letter.attachmentFiles(), m_letter.personalAttachments())) {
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
