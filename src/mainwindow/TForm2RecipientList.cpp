// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's recipient list and its commands.
#include "TForm2.h"

#include "ListWidgetItems.h"
#include "Prompter.h"
#include "TForm1.h"
#include "TextLines.h"

#include <QLabel>
#include <QListWidget>

// Keeps the recipients directly in CheckListBox1, each item holding the address text and its check
// mark, with no second copy elsewhere. Buttons and callers outside the dialog change the same
// items through the small accessors, and the commands that add or remove rows refresh the count
// label afterwards. addRecipient leaves the label alone, so its callers do that once they are
// done.
int TForm2::recipientCount() const
{
    return CheckListBox1->count();
}

// item() gives null for an index outside the list, which becomes an empty string here.
QString TForm2::recipientEntry(int index) const
{
    const QListWidgetItem *item = CheckListBox1->item(index);
    return item ? item->text() : QString();
}

bool TForm2::isRecipientChecked(int index) const
{
    const QListWidgetItem *item = CheckListBox1->item(index);
    return item && item->checkState() == Qt::Checked;
}

void TForm2::setRecipientChecked(int index, bool checked)
{
    if (QListWidgetItem *item = CheckListBox1->item(index))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TForm2::selectRecipient(int index)
{
    CheckListBox1->setCurrentRow(index);
}

void TForm2::addRecipient(const QString &entry, bool checked)
{
    // Passing the list to the constructor appends the item and makes the list its owner.
    auto *item = new QListWidgetItem(entry, CheckListBox1);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // An item shows a check box only once it has a check state, so false must be set explicitly
    // too.
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TForm2::UpdateRecipientCount()
{
    Label1->setText(QStringLiteral("Всего пунктов: %1").arg(CheckListBox1->count()));
}

void TForm2::BitBtn3Click()
{
    FileDialogState &dialog = m_form1.openDialog();
    dialog.filter = QStringLiteral("Все файлы (*.*)|*.*");
    if (m_form1.prompter().executeOpen(dialog)) {
        QStringList lines;
        QString error;
        // The file is read before the list is cleared, so a failed read leaves the old recipients
        // in place.
        if (!TextLines::readFile(dialog.fileName, &lines, &error)) {
            m_form1.prompter().showError(
                QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(dialog.fileName, error));
            return;
        }
        CheckListBox1->clear();
        // Loaded entries start unchecked, whereas one typed in by hand starts checked.
        for (const QString &line : std::as_const(lines))
            addRecipient(line, false);
    }
    UpdateRecipientCount();
}

void TForm2::BitBtn4Click()
{
    FileDialogState &dialog = m_form1.saveDialog();
    if (!m_form1.prompter().executeSave(dialog))
        return;
    QString error;
    // Only the texts are written; check marks are lost when the file is opened again.
    if (!TextLines::writeFile(dialog.fileName, ListWidgetItems::texts(CheckListBox1), &error))
        m_form1.prompter().showError(
            QStringLiteral("Не удалось сохранить файл \"%1\": %2").arg(dialog.fileName, error));
}

void TForm2::BitBtn5Click()
{
    const QString entry = m_form1.prompter().inputBox(QStringLiteral(" Введите правильный E-Mail"),
        QStringLiteral(
            "Образец: ivanov@example.com[YourOrCompanyName] (имя/компанию указывать не обязательно)"),
        QString());
    // An answer without "@", such as "ivanov", is dropped without a message.
    if (entry.isEmpty() || !entry.contains(QLatin1Char('@')))
        return;
    addRecipient(entry, true);
    UpdateRecipientCount();
}

void TForm2::BitBtn6Click()
{
    if (ListWidgetItems::removeSelected(CheckListBox1))
        UpdateRecipientCount();
}

void TForm2::BitBtn7Click()
{
    CheckListBox1->clear();
    UpdateRecipientCount();
}

void TForm2::BitBtn8Click()
{
    setCheckedAll(true);
}

void TForm2::BitBtn9Click()
{
    setCheckedAll(false);
}

void TForm2::setCheckedAll(bool checked)
{
    for (int i = 0; i < CheckListBox1->count(); ++i)
        setRecipientChecked(i, checked);
}
