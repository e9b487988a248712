// SPDX-License-Identifier: GPL-3.0-or-later
#include "WidgetPrompter.h"

#include "FileFilter.h"
#include "RussianFileList.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Puts questions, messages, a text prompt and file dialogs in front of the user through Qt
// widgets. Blocking calls build their dialog on the stack, run exec() and return the answer; the
// open... calls allocate a box on the heap, return at once and report through a callback when the
// box finishes. File dialogs go through execute(), which sets the dialog up with prepare(), runs
// it, and copies the result back with takeChoice(). The folder of the last accepted file is the
// one state kept between calls.
QWidget *dialogParent()
{
    // Null when no window of the application is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}

// exec() runs a nested event loop, so timers and other events are still handled while the caller
// waits here.
QMessageBox::StandardButton showBox(
    QMessageBox::Icon icon, const QString &title, const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, dialogParent());
    // Entries and file names in the text are never taken for markup.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

// A box that deletes itself once closed and never takes its text for markup.
QMessageBox *openBox(
    QMessageBox::Icon icon, const QString &title, const QString &text, QMessageBox::StandardButtons buttons)
{
    auto *box = new QMessageBox(icon, title, text, buttons, dialogParent());
    // Deletion is deferred to the event loop, so handlers of finished() can still read the clicked
    // button from the box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// Adds the accept and cancel buttons and returns the accepting one. Callers compare it with
// clickedButton(), because custom buttons have no StandardButton value to test.
QPushButton *addTrustButtons(QMessageBox &box)
{
    QPushButton *trust = box.addButton(
        QCoreApplication::translate("WidgetPrompter", "Доверять этому сертификату"), QMessageBox::AcceptRole);
    QPushButton *cancel
        = box.addButton(QCoreApplication::translate("WidgetPrompter", "Отмена"), QMessageBox::RejectRole);
    // Cancel answers both Enter and Escape, so trusting a certificate takes a deliberate press of
    // the other button.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    return trust;
}

} // namespace

WidgetPrompter::WidgetPrompter()
    : m_lastDirectory(QDir::homePath())
{ }

QString WidgetPrompter::boxTitle()
{
    return QStringLiteral("Tarnwick");
}

void WidgetPrompter::showMessage(const QString &text)
{
    showBox(QMessageBox::Information, boxTitle(), text, QMessageBox::Ok);
}

void WidgetPrompter::showError(const QString &text)
{
    showBox(QMessageBox::Critical, boxTitle(), text, QMessageBox::Ok);
}

bool WidgetPrompter::askYesNo(const QString &caption, const QString &text)
{
    // Closing the box without choosing counts as No, so the result is false.
    return showBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

Prompter::Choice WidgetPrompter::askYesNoCancel(const QString &caption, const QString &text)
{
    switch (showBox(
        QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Choice::Yes;
    case QMessageBox::No:
        return Choice::No;
    // Covers Cancel itself as well as closing the box with Escape.
    default:
        return Choice::Cancel;
    }
}

bool WidgetPrompter::askTrustCertificate(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, boxTitle(), text, QMessageBox::NoButton, dialogParent());
    box.setTextFormat(Qt::PlainText);
    QPushButton *trust = addTrustButtons(box);
    box.exec();
    return box.clickedButton() == trust;
}

void WidgetPrompter::openYesNo(const QString &caption, const QString &text, Answer answered)
{
    QMessageBox *box = openBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    // With the box as context object, the connection ends with the box. The callback is moved into
    // the lambda because this function returns before the user answers.
    QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
        answered(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

void WidgetPrompter::openTrustCertificate(const QString &text, Answer answered)
{
    QMessageBox *box = openBox(QMessageBox::Warning, boxTitle(), text, QMessageBox::NoButton);
    QPushButton *trust = addTrustButtons(*box);
    QObject::connect(box, &QDialog::finished, box,
        [box, trust, answered = std::move(answered)] { answered(box->clickedButton() == trust); });
    box->open();
}

// The action text becomes the label of the confirming button; the callback gets true only when
// that button was clicked.
void WidgetPrompter::openConfirm(
    const QString &caption, const QString &text, const QString &action, Answer answered)
{
    QMessageBox *box = openBox(QMessageBox::Question, caption, text, QMessageBox::NoButton);
    QPushButton *confirm = box->addButton(action, QMessageBox::AcceptRole);
    QPushButton *cancel
        = box->addButton(QCoreApplication::translate("WidgetPrompter", "Отмена"), QMessageBox::RejectRole);
    // Enter or Escape never does what the user was asked about.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QDialog::finished, box,
        [box, confirm, answered = std::move(answered)] { answered(box->clickedButton() == confirm); });
    box->open();
}

void WidgetPrompter::openError(const QString &text)
{
    openBox(QMessageBox::Critical, boxTitle(), text, QMessageBox::Ok)->open();
}

// Cancelling returns defaultText, so a caller can't tell it from accepting the text unchanged. An
// accepted empty text comes back empty.
QString WidgetPrompter::inputBox(const QString &caption, const QString &prompt, const QString &defaultText)
{
    QInputDialog dialog(dialogParent());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    // The dialog's layout sets its minimum size from its fields.
    if (auto *field = dialog.findChild<QLineEdit *>())
        field->setMinimumWidth(inputBoxMinimumWidth(dialog));
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : defaultText;
}

int WidgetPrompter::inputBoxMinimumWidth(const QWidget &dialog)
{
    // A window manager cuts a title wider than its window; the title bar also
    // holds the icon and the window buttons.
    constexpr int titleBarExtras = 160;
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    // The larger of two widths wins: a title 300 pixels wide needs 300 + 160 = 460, which beats 60
    // characters averaging 7 pixels, 420.
    return qMax(title.horizontalAdvance(dialog.windowTitle()) + titleBarExtras,
        dialog.fontMetrics().averageCharWidth() * 60);
}

bool WidgetPrompter::executeOpen(FileDialogState &dialog)
{
    return execute(dialog, false);
}

bool WidgetPrompter::executeSave(FileDialogState &dialog)
{
    return execute(dialog, true);
}

bool WidgetPrompter::execute(FileDialogState &dialog, bool saving)
{
    QFileDialog fileDialog(dialogParent());
    prepare(fileDialog, dialog, saving, m_lastDirectory);
    // takeChoice() runs only after acceptance, so a cancelled dialog leaves both the caller's
    // state and the remembered folder as they were.
    if (fileDialog.exec() != QDialog::Accepted || !takeChoice(fileDialog, dialog, saving))
        return false;
    m_lastDirectory = QFileInfo(dialog.fileName).absolutePath();
    return true;
}

void WidgetPrompter::prepare(
    QFileDialog &fileDialog, const FileDialogState &dialog, bool saving, const QString &lastDirectory)
{
    // Qt's own dialog rather than the desktop's: its texts, sizes and dates
    // are Russian whatever the session's locale.
    RussianFileList::apply(fileDialog);
    if (saving) {
        fileDialog.setAcceptMode(QFileDialog::AcceptSave);
        fileDialog.setFileMode(QFileDialog::AnyFile);
        fileDialog.setOption(QFileDialog::DontConfirmOverwrite, !dialog.promptOverwrite);
        // Qt's own default suffix would also apply to a name with a dot;
        // takeChoice adds it to names without an extension only.
    } else {
        fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
        fileDialog.setFileMode(dialog.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // The filters carry their patterns in their descriptions already
    // ("Все файлы (*.*)"), so the dialog shows the descriptions alone.
    fileDialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList nameFilters = FileFilter::toQtNameFilters(dialog.filter);
    if (!nameFilters.isEmpty()) {
        fileDialog.setNameFilters(nameFilters);
        // filterIndex counts from 1, and values out of range are clamped: with three filters, 0
        // selects the first and 7 the third. The bounds hold only for a list that isn't empty,
        // hence the check above.
        const int index = qBound(1, dialog.filterIndex, int(nameFilters.size()));
        fileDialog.selectNameFilter(nameFilters.at(index - 1));
    }
    const QString startFolder = lastDirectory.isEmpty() ? QDir::homePath() : lastDirectory;
    if (!dialog.fileName.isEmpty()) {
        const QFileInfo proposed(dialog.fileName);
        // Only an absolute proposed name decides the folder. A relative one opens in the start
        // folder, and just its last path component is preselected.
        fileDialog.setDirectory(proposed.isAbsolute() ? proposed.absolutePath() : startFolder);
        fileDialog.selectFile(proposed.fileName());
    } else {
        fileDialog.setDirectory(startFolder);
    }
}

bool WidgetPrompter::takeChoice(const QFileDialog &fileDialog, FileDialogState &dialog, bool saving)
{
    QStringList files = fileDialog.selectedFiles();
    if (files.isEmpty())
        return false;
    if (saving) {
        for (QString &file : files)
            file = FileFilter::withDefaultExtension(file, dialog.defaultExt);
    }

    // With the details hidden the dialog names the chosen filter by its
    // description alone.
    const QStringList nameFilters = FileFilter::toQtNameFilters(dialog.filter);
    const QString chosen = fileDialog.selectedNameFilter();
    // Turns the chosen filter back into a 1-based index, so the second filter gives 2. The first
    // match wins, and without a match filterIndex keeps its earlier value.
    for (qsizetype i = 0; i < nameFilters.size(); ++i) {
        if (nameFilters.at(i) == chosen || FileFilter::description(nameFilters.at(i)) == chosen) {
            dialog.filterIndex = int(i) + 1;
            break;
        }
    }
    // The state is given the whole selection, while fileName holds its first entry for callers
    // that expect one file.
    dialog.files = files;
    dialog.fileName = files.first();
    return true;
}
