// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QString>

// What the Message menu commands need from the main window that hosts the
// editor: the status text, the progress bar, the charset line of the report,
// the two shared file dialogs and the prompt seam.
class EditorHost
{
public:
    virtual ~EditorHost() = default;

    // Text of the status bar's panel that says what the program is doing.
    virtual void setStatusText(const QString &text) = 0;
    virtual void setProgressBarVisible(bool visible) = 0;
    virtual bool isProgressBarVisible() const = 0;
    virtual void setProgressRange(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    // Resets the report log to the one line naming the charset the letter goes out in,
    // as EditorDocument::requestSendingCharset() gave it.
    virtual void reportCharset(const QString &charset) = 0;
    // The main window's shared open dialog.
    virtual FileDialogState &openDialog() = 0;
    // The main window's shared save dialog.
    virtual FileDialogState &saveDialog() = 0;
    virtual Prompter &prompter() = 0;
};
