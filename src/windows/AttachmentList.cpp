// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttachmentList.h"

#include "FileSizes.h"

AttachmentList::AttachmentList(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    updateTooltip();
}

QStringList AttachmentList::files() const
{
    QStringList names;
    names.reserve(count());
    for (int row = 0; row < count(); ++row)
        names.append(item(row)->text());
    return names;
}

void AttachmentList::addFile(const QString &fileName)
{
    int low = 0;
    int high = count();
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
