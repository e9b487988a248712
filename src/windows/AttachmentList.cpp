// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttachmentList.h"

#include "FileSizes.h"

AttachmentList::AttachmentList(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    updateTooltip();
}

namespace {

// A personal attachment's item holds its folder and pattern.
constexpr int FolderRole = Qt::UserRole;
constexpr int PatternRole = Qt::UserRole + 1;

bool isPersonal(const QListWidgetItem *item)
{
    return item->data(FolderRole).isValid();
}

} // namespace

QStringList AttachmentList::files() const
{
    QStringList names;
    names.reserve(count());
    for (int row = 0; row < count(); ++row) {
        if (!isPersonal(item(row)))
            names.append(item(row)->text());
    }
    return names;
}

QList<PersonalAttachment> AttachmentList::personalAttachments() const
{
    QList<PersonalAttachment> attachments;
    for (int row = 0; row < count(); ++row) {
        if (isPersonal(item(row)))
            attachments.append(PersonalAttachment(
                item(row)->data(FolderRole).toString(), item(row)->data(PatternRole).toString()));
    }
    return attachments;
}

void AttachmentList::addPersonal(const PersonalAttachment &attachment)
{
    auto *entry = new QListWidgetItem(tr("%1 — свой файл каждому адресату").arg(attachment.displayText()));
    entry->setData(FolderRole, attachment.folder());
    entry->setData(PatternRole, attachment.pattern());
    addItem(entry);
}

void AttachmentList::addFile(const QString &fileName)
{
    // The files every letter carries come first, sorted.
    int low = 0;
    int high = count();
    while (high > 0 && isPersonal(item(high - 1)))
        --high;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(item(middle)->text(), fileName, Qt::CaseInsensitive) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    insertItem(low, fileName);
}

bool AttachmentList::removeSelected()
{
    const int row = currentRow();
    if (row < 0 || !item(row)->isSelected())
        return false;
    delete takeItem(row);
    return true;
}

void AttachmentList::updateTooltip()
{
    const QStringList names = files();
    setToolTip(
        tr("Всего пунктов: %1 Общий размер: %2 Байт").arg(names.size()).arg(FileSizes::TotalFileSize(names)));
}
