// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterruptedRun.h"
#include "MergeFields.h"
#include "PersonalAttachment.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>

#include <optional>

class LetterForRecipient;
class LetterSource;
class Prompter;
struct EngineSettings;

// The letter of a run, made from the body the letter engine gave and
// checked for every recipient before anything goes out: placeholders,
// attachments, the unsubscribe address and pictures. A run that goes on with
// an interrupted mailing whose letter has changed since asks the user first.
// The answer comes as confirmed() or refused(), at once or after the
// question.
class RunLetterCheck : public QObject
{
    Q_OBJECT
public:
    // letterFor receives the prepared letter; both must outlive this.
    RunLetterCheck(
        Prompter &prompter, LetterSource &letter, LetterForRecipient &letterFor, QObject *parent = nullptr);

    // What to do when some recipients' own files are missing before the run.
    enum class MissingFiles {
        // The user chooses: «Отправить остальным» or «Отмена».
        Ask,
        // Nothing goes out; the refusal lists the missing files.
        Refuse,
        // The others go; those entries fail with the reason.
        SendOthers,
    };
    // hint ends the refusal's text when files are missing (Refuse only).
    void setMissingFiles(MissingFiles missing, const QString &hint = QString())
    {
        m_missingFiles = missing;
        m_missingHint = hint;
    }

    // rows are the recipients' rows in the list, in the same order.
    // earlierDigest is the letter digest of the interrupted mailing the run
    // goes on with, none for a mailing of its own; earlierFiles are the
    // recipients' own files its deliveries carried, by row.
    void check(const QString &body, const EngineSettings &engine, const QList<MergeFields> &recipients,
        const QList<int> &rows, const std::optional<QByteArray> &earlierDigest,
        const QMap<int, QList<InterruptedRun::SentFile>> &earlierFiles = {});
    // The recipients whose own files are no longer those the interrupted
    // run's deliveries carried, one "строка N (address) — name" each; empty
    // when every one is the same.
    static QStringList changedFiles(const QList<PersonalAttachment> &attachments,
        const QList<MergeFields> &recipients, const QList<int> &rows,
        const QMap<int, QList<InterruptedRun::SentFile>> &earlierFiles);
    // «Для 3 адресатов нет файла: строка 7 — Счёт 1042.pdf, …», or empty
    // when every recipient's own files are there.
    static QString missingFilesText(const QList<PersonalAttachment> &attachments,
        const QList<MergeFields> &recipients, const QList<int> &rows);
    // The run ends or begins again: an answer still to come is for nobody.
    void reset() { ++m_generation; }

signals:
    void confirmed();
    // Nothing goes out (why: error). letterChanged: the user would not send
    // a changed letter in the continuation.
    void refused(const QString &error, bool letterChanged);

private:
    void checkDigest(const std::optional<QByteArray> &earlierDigest, const QStringList &changedFiles);

    Prompter &m_prompter;
    LetterSource &m_letter;
    LetterForRecipient &m_letterFor;
    int m_generation = 0;
    MissingFiles m_missingFiles = MissingFiles::Ask;
    QString m_missingHint;
};
