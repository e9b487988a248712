// SPDX-License-Identifier: GPL-3.0-or-later
#include "WidgetPrompter.h"

#include "FileFilter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

// Puts messages, questions and file choices to the user through Qt's modal dialogs, so a call
// returns only after the user has answered. Opening and saving set up their own dialog and then
// share execute(), which copies the request out of FileDialogState and, on acceptance, writes the
// answer back into the same object. The remembered folder is shared too, so a save can start where
// the last open ended. The parent is looked up anew for each dialog and is null when no window of
// the application is active.
static QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

void WidgetPrompter::showMessage(const QString &text)
{
    QMessageBox::information(dialogParent(), QApplication::applicationName(), text);
}

void WidgetPrompter::showError(const QString &text)
{
    QMessageBox::critical(dialogParent(), QApplication::applicationName(), text);
}

bool WidgetPrompter::askYesNo(const QString &caption, const QString &text)
{
    // Closing the box without choosing Yes counts as No.
    return QMessageBox::question(dialogParent(), caption, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

QString WidgetPrompter::inputBox(const QString &caption, const QString &prompt, const QString &defaultText)
{
    bool ok = false;
    const QString text
        = QInputDialog::getText(dialogParent(), caption, prompt, QLineEdit::Normal, defaultText, &ok);
    // Cancel gives defaultText, so a caller can't tell it from accepting the default; a field
    // emptied and accepted gives an empty string.
    return ok ? text : defaultText;
}

bool WidgetPrompter::executeOpen(FileDialogState &dialog)
{
    QFileDialog fileDialog(dialogParent());
    fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
    fileDialog.setFileMode(dialog.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    return execute(fileDialog, dialog);
}

bool WidgetPrompter::executeSave(FileDialogState &dialog)
{
    QFileDialog fileDialog(dialogParent());
    fileDialog.setAcceptMode(QFileDialog::AcceptSave);
    fileDialog.setFileMode(QFileDialog::AnyFile);
    // Qt's option is the negative of promptOverwrite, hence the inversion.
    fileDialog.setOption(QFileDialog::DontConfirmOverwrite, !dialog.promptOverwrite);
    return execute(fileDialog, dialog);
}

bool WidgetPrompter::execute(QFileDialog &fileDialog, FileDialogState &dialog)
{
    // The filters carry their patterns in their descriptions already
    // ("Все файлы (*.*)"), so the dialog shows the descriptions alone.
    fileDialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList nameFilters = FileFilter::toQtNameFilters(dialog.filter);
    if (!nameFilters.isEmpty()) {
        fileDialog.setNameFilters(nameFilters);
        // filterIndex counts from 1; with three filters 0 becomes 1 and 7 becomes 3, so the
        // look-up stays in range.
        const int index = qBound(1, dialog.filterIndex, int(nameFilters.size()));
        fileDialog.selectNameFilter(nameFilters.at(index - 1));
    }
    fileDialog.setDefaultSuffix(dialog.defaultExt);
    if (!dialog.fileName.isEmpty()) {
        // Only the file name of a relative path is proposed; its folder part is dropped.
        const QFileInfo proposed(dialog.fileName);
        if (proposed.isAbsolute())
            fileDialog.setDirectory(proposed.absolutePath());
        else if (!m_lastDirectory.isEmpty())
            fileDialog.setDirectory(m_lastDirectory);
        fileDialog.selectFile(proposed.fileName());
    } else if (!m_lastDirectory.isEmpty()) {
        fileDialog.setDirectory(m_lastDirectory);
    }

    // Cancelling leaves both the caller's state and the remembered folder untouched.
    if (fileDialog.exec() != QDialog::Accepted)
        return false;
    QStringList files = fileDialog.selectedFiles();
    if (files.isEmpty())
        return false;
    for (QString &file : files)
        file = FileFilter::withDefaultExtension(file, dialog.defaultExt);

    // With the details hidden the dialog names the chosen filter by its
    // description alone.
    const QString chosen = fileDialog.selectedNameFilter();
    // Position 1 in the list is stored as filterIndex 2; without a match the old index stays.
    for (qsizetype i = 0; i < nameFilters.size(); ++i) {
        if (nameFilters.at(i) == chosen || FileFilter::description(nameFilters.at(i)) == chosen) {
            dialog.filterIndex = int(i) + 1;
            break;
        }
    }
    dialog.files = files;
    dialog.fileName = files.first();
    m_lastDirectory = QFileInfo(dialog.fileName).absolutePath();
    return true;
}
