// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MergeFields.h"

#include <QByteArray>
#include <QList>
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

    // earlierDigest is the letter digest of the interrupted mailing the run
    // goes on with, none for a mailing of its own.
    void check(const QString &body, const EngineSettings &engine, const QList<MergeFields> &recipients,
        const std::optional<QByteArray> &earlierDigest);
    // The run ends or begins again: an answer still to come is for nobody.
    void reset() { ++m_generation; }

signals:
    void confirmed();
    // Nothing goes out (why: error). letterChanged: the user would not send
    // a changed letter in the continuation.
    void refused(const QString &error, bool letterChanged);

private:
    Prompter &m_prompter;
    LetterSource &m_letter;
    LetterForRecipient &m_letterFor;
    int m_generation = 0;
};
