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

// Decides whether a run's letter may go out and answers with one signal, confirmed() or refused().
// check() runs the preflight and prepares the letter, then looks for recipients' missing files,
// and checkDigest() at last compares the letter and those files with the interrupted mailing.
// Either stage may put a question to the user, and the rest then goes on in the callback. The
// generation counter ties each question to its run, so an answer that comes after reset() is
// dropped.
RunLetterCheck::RunLetterCheck(
    Prompter &prompter, LetterSource &letter, LetterForRecipient &letterFor, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_letter(letter)
    , m_letterFor(letterFor)
{ }

void RunLetterCheck::check(const QString &body, const EngineSettings &engine,
    const QList<MergeFields> &recipients, const QList<int> &rows,
    const std::optional<QByteArray> &earlierDigest,
    const QMap<int, QList<InterruptedRun::SentFile>> &earlierFiles)
{
    RunPreflight preflight;
    QString error;
    // prepare() is reached only when the preflight has passed, and it has to come before
    // checkDigest(), which takes the hash of the letter from m_letterFor. An empty body goes to
    // the preflight as one space, but to prepare() as it is.
    if (!preflight.check({ engine.subject, body.isEmpty() ? u" "_s : body, engine.html, m_letter.baseFolder(),
                             m_letter.attachmentFiles(), engine.unsubscribe },
            recipients, &error)
        || !m_letterFor.prepare(engine.subject, body, engine.html, engine.unsubscribe, &error)) {
        emit refused(error, false);
        return;
    }
    const QList<PersonalAttachment> personal = m_letter.personalAttachments();
    // Files are compared only when the run goes on with an earlier mailing that recorded some,
    // because the comparison takes a digest of a file for each recipient and attachment.
    const QStringList changed = earlierDigest && !earlierFiles.isEmpty()
        ? changedFiles(personal, recipients, rows, earlierFiles)
        : QStringList();
    const QString missing = missingFilesText(personal, recipients, rows);
    if (missing.isEmpty() || m_missingFiles == MissingFiles::SendOthers) {
        checkDigest(earlierDigest, changed);
        return;
    }
    if (m_missingFiles == MissingFiles::Refuse) {
        emit refused(m_missingHint.isEmpty() ? missing : missing + u' ' + m_missingHint, false);
        return;
    }
    // The answer may come when this object is gone or the run has been reset, so the callback
    // holds a guarded pointer and the generation of now. The texts are captured by value because
    // the arguments of check() are references that may not live until then.
    QPointer<RunLetterCheck> self(this);
    const int generation = m_generation;
    m_prompter.openConfirm(tr("Персональные вложения"),
        missing + u"\n\n"_s
            + tr("Отправить письмо остальным адресатам? Тем, для кого нет файла, письмо не уйдёт, и в "
                 "таблице результатов будет сказано почему."),
        tr("Отправить остальным"), [self, generation, earlierDigest, changed, missing](bool send) {
            if (!self || self->m_generation != generation)
                return;
            if (send)
                self->checkDigest(earlierDigest, changed);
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
    // 21 takes the singular form, while 11 and 111 leave 11 after division by 100 and take the
    // plural. With 12 recipients ten are named, the count says 12 and an ellipsis follows. The
    // names are put in last, so a "%1" in a file name is not taken for a place to fill.
    return (one ? tr("Для %1 адресата нет файла: %2") : tr("Для %1 адресатов нет файла: %2"))
        .arg(count)
        .arg(named.join(u", "_s) + (count > named.size() ? u", …"_s : QString()));
}

QStringList RunLetterCheck::changedFiles(const QList<PersonalAttachment> &attachments,
    const QList<MergeFields> &recipients, const QList<int> &rows,
    const QMap<int, QList<InterruptedRun::SentFile>> &earlierFiles)
{
    QStringList changed;
    for (qsizetype i = 0; i < recipients.size() && i < rows.size(); ++i) {
        const auto earlier = earlierFiles.constFind(rows.at(i));
        if (earlier == earlierFiles.cend())
            continue; // its delivery never began: nothing was sent to compare with
        QStringList names;
        for (qsizetype k = 0; k < attachments.size(); ++k) {
            const PersonalAttachment::File file = attachments.at(k).resolve(recipients.at(i));
            // A file gone now is told by the check for missing files.
            if (file.problem == PersonalAttachment::Problem::Missing)
                continue;
            // value() gives an empty record when the earlier delivery had fewer files, and the
            // size test then counts the file as changed. The digest is the last condition, so a
            // file is read only when its name still matches and it has a path.
            const InterruptedRun::SentFile sent = earlier->value(k);
            if (k >= earlier->size() || sent.name != file.name || file.path.isEmpty()
                || PersonalAttachment::digestOf(file.path) != sent.sha256)
                names << ReportText::oneLine(file.name.left(200));
        }
        // The earlier delivery carried more files than the letter has now. The last of them is
        // named for all: with three then and one now, the third is enough to list the recipient as
        // changed.
        if (attachments.size() < earlier->size())
            names << ReportText::oneLine(earlier->last().name.left(200));
        if (!names.isEmpty())
            changed << tr("строка %1 (%2) — %3")
                           .arg(rows.at(i) + 1)
                           .arg(ReportText::oneLine(recipients.at(i).address), names.join(u", "_s));
    }
    return changed;
}

void RunLetterCheck::checkDigest(
    const std::optional<QByteArray> &earlierDigest, const QStringList &changedFiles)
{
    // A mailing of its own has no earlier digest, so it counts as the same letter and no hash is
    // taken.
    const bool letterSame = !earlierDigest
        || *earlierDigest == m_letterFor.hash(m_letter.attachmentFiles(), m_letter.personalAttachments());
    if (letterSame && changedFiles.isEmpty()) {
        emit confirmed();
        return;
    }
    if (letterSame) {
        // The letter is the same, but recipients' own files it was being
        // sent with are not: asked whether those recipients get the new ones.
        const QString files
            = changedFiles.mid(0, 10).join(u", "_s) + (changedFiles.size() > 10 ? u", …"_s : QString());
        QPointer<RunLetterCheck> self(this);
        const int generation = m_generation;
        m_prompter.openYesNo(tr("Продолжение рассылки"),
            tr("Персональные вложения изменились после прерванной рассылки: %1. Продолжение отправит этим "
               "адресатам уже другие файлы. Всё равно продолжить?")
                .arg(files),
            [self, generation, files](bool yes) {
                if (!self || self->m_generation != generation)
                    return;
                if (yes) {
                    emit self->confirmed();
                    return;
                }
                emit self->refused(
                    tr("Персональные вложения изменились после прерванной рассылки (%1), и она "
                       "не продолжена. Верните прежние файлы или начните рассылку заново.")
                        .arg(files),
                    true);
            });
        return;
    }
    // This question is also the one asked when both the letter and the recipients' files have
    // changed; the list of files is then not shown.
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
