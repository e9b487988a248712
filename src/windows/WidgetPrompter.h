// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QString>

class QFileDialog;
class QWidget;

// The prompts the user sees: message boxes, the text prompt and Qt's file
// dialogs, each modal over the window that is active when it is asked.
// Boxes are titled with the program's name and show their text as plain
// text, since it often holds file names and recipient entries.
class WidgetPrompter : public Prompter
{
public:
    WidgetPrompter();

    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    bool askYesNo(const QString &caption, const QString &text) override;
    Choice askYesNoCancel(const QString &caption, const QString &text) override;
    bool askTrustCertificate(const QString &text) override;
    QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText) override;
    bool executeOpen(FileDialogState &dialog) override;
    bool executeSave(FileDialogState &dialog) override;
    // Shown with open(): they return at once; the box deletes itself once
    // answered, and closing it counts as No / Отмена.
    void openYesNo(const QString &caption, const QString &text, Answer answered) override;
    void openTrustCertificate(const QString &text, Answer answered) override;
    void openConfirm(
        const QString &caption, const QString &text, const QString &action, Answer answered) override;
    void openError(const QString &text) override;

    // The title of every message box.
    static QString boxTitle();
    // Wide enough for the text prompt's title and a web address.
    static int inputBoxMinimumWidth(const QWidget &dialog);

    // The translation between a dialog's state and Qt's file dialog, apart
    // from showing it, so that tests can drive a real dialog.
    // Sets up the dialog for opening or saving as the state says.
    static void prepare(
        QFileDialog &fileDialog, const FileDialogState &dialog, bool saving, const QString &lastDirectory);
    // Takes an accepted dialog's choice into the state; false when nothing
    // was chosen. A save dialog adds the default extension to a name that has
    // none; an open dialog gives back exactly the files chosen.
    static bool takeChoice(const QFileDialog &fileDialog, FileDialogState &dialog, bool saving);

private:
    bool execute(FileDialogState &dialog, bool saving);

    // Where the next dialog without a file name opens: the user's home folder
    // at first, then the folder of the last chosen file.
    QString m_lastDirectory;
};
