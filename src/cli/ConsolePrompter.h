// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QStringList>

#include <cstdio>

// The prompts of the command-line sender: messages go to standard error;
// questions are asked on the terminal when there is one and answered No
// when there is none, so a script never hangs on a question.
class ConsolePrompter : public Prompter
{
public:
    explicit ConsolePrompter(std::FILE *out = stderr, std::FILE *in = stdin);

    // Every message and error shown, in order.
    const QStringList &shown() const { return m_shown; }
    bool interactive() const;

    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    bool askYesNo(const QString &caption, const QString &text) override;
    // Да, Нет, anything else Cancel; No when there is no terminal.
    Choice askYesNoCancel(const QString &caption, const QString &text) override;
    bool askTrustCertificate(const QString &text) override;
    QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText) override;
    bool executeOpen(FileDialogState &dialog) override;
    bool executeSave(FileDialogState &dialog) override;

private:
    bool ask(const QString &question);

    std::FILE *m_out;
    std::FILE *m_in;
    QStringList m_shown;
};
