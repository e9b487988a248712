// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QStringList>

// Answers every prompt without a screen: messages are kept for the bench to
// print, questions are answered No, file dialogs are cancelled.
class QuietPrompter : public Prompter
{
public:
    void showMessage(const QString &text) override { m_shown << text; }
    void showError(const QString &text) override { m_shown << text; }
    bool askYesNo(const QString &, const QString &text) override
    {
        m_shown << text;
        return false;
    }
    Choice askYesNoCancel(const QString &, const QString &text) override
    {
        m_shown << text;
        return Choice::No;
    }
    bool askTrustCertificate(const QString &text) override
    {
        m_shown << text;
        return false;
    }
    QString inputBox(const QString &, const QString &, const QString &defaultText) override
    {
        return defaultText;
    }
    bool executeOpen(FileDialogState &) override { return false; }
    bool executeSave(FileDialogState &) override { return false; }

    const QStringList &shown() const { return m_shown; }

private:
    QStringList m_shown;
};
