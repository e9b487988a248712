// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QString>

class QFileDialog;
class QWidget;

// The prompts the user sees: message boxes, the text prompt and Qt's file
// dialogs, each modal over the window that is active when it is asked.
class WidgetPrompter : public Prompter
{
public:
    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    bool askYesNo(const QString &caption, const QString &text) override;
    QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText) override;
    bool executeOpen(FileDialogState &dialog) override;
    bool executeSave(FileDialogState &dialog) override;

private:
    bool execute(QFileDialog &fileDialog, FileDialogState &dialog);

    // The folder of the last chosen file, where the next dialog without a
    // file name opens.
    QString m_lastDirectory;
};
