// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QList>
#include <QQueue>

// Answers the program's prompts from queued answers and records every prompt
// shown, so a test can drive a command that asks questions. A prompt for which
// no answer is queued is answered as "cancelled" and recorded all the same.
// Questions asked without waiting are answered from the event loop, as a
// dialog shown with open() would be.
class FakePrompter : public Prompter
{
public:
    struct Shown
    {
        enum Kind { Message, Error, YesNo, YesNoCancel, Input, Open, Save, Trust, Confirm } kind;
        QString caption;
        QString text;
        // For file dialogs: the state as the command set it before showing.
        FileDialogState dialog;
        // For a Confirm question: its button beside «Отмена».
        QString button;
    };

    void queueYesNo(bool yes) { m_yesNo.enqueue(yes); }
    void queueTrust(bool trust) { m_trust.enqueue(trust); }
    void queueChoice(Choice choice) { m_answers.enqueue(choice); }
    void queueInput(const QString &answer) { m_inputs.enqueue(answer); }
    // An empty list answers the next file dialog with Cancel.
    void queueFiles(const QStringList &files) { m_files.enqueue(files); }

    const QList<Shown> &shown() const { return m_shown; }
    // Texts of message and error boxes, in the order shown.
    QStringList messages() const;
    void clear();

    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    bool askYesNo(const QString &caption, const QString &text) override;
    Choice askYesNoCancel(const QString &caption, const QString &text) override;
    bool askTrustCertificate(const QString &text) override;
    QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText) override;
    bool executeOpen(FileDialogState &dialog) override;
    bool executeSave(FileDialogState &dialog) override;

    // Asked without waiting, as the real dialogs are: recorded at once and
    // answered from the event loop with the next queued answer.
    void openYesNo(const QString &caption, const QString &text, Answer answered) override;
    void openTrustCertificate(const QString &text, Answer answered) override;
    // Answered with the next queued yes/no answer: yes for the button.
    void openConfirm(
        const QString &caption, const QString &text, const QString &action, Answer answered) override;
    void openError(const QString &text) override { showError(text); }

private:
    bool answerFileDialog(Shown::Kind kind, FileDialogState &dialog);

    QList<Shown> m_shown;
    QQueue<bool> m_yesNo;
    QQueue<bool> m_trust;
    QQueue<Choice> m_answers;
    QQueue<QString> m_inputs;
    QQueue<QStringList> m_files;
};
