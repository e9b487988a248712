// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's attachment list: Files -> Add, Delete, Clear and the
// count-and-size hint.
#include "TForm1.h"

#include "FileSizes.h"
#include "ListWidgetItems.h"

#include <QListWidget>

QStringList TForm1::attachmentFiles() const
{
    return ListWidgetItems::texts(ListBox1);
}

QString TForm1::attachmentHint() const
{
    return ListBox1->toolTip();
}

void TForm1::UpdateAttachmentHint()
{
    const QStringList files = attachmentFiles();
    ListBox1->setToolTip(QStringLiteral("Всего пунктов: %1 Общий размер: %2 Байт")
                             .arg(files.size())
                             .arg(FileSizes::TotalFileSize(files)));
}

// The list is kept sorted with letter case ignored; an equal name goes after
// the ones already there, so duplicates stay in the order they were added.
void TForm1::addAttachment(const QString &fileName)
{
    int low = 0;
    int high = ListBox1->count();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(ListBox1->item(middle)->text(), fileName, Qt::CaseInsensitive) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    ListBox1->insertItem(low, fileName);
}

void TForm1::N19Click()
{
    OpenDialog1.fileName.clear();
    OpenDialog1.filter = QStringLiteral("Все файлы (*.*)|*.*");
    if (m_prompter.executeOpen(OpenDialog1)) {
        for (const QString &file : std::as_const(OpenDialog1.files))
            addAttachment(file);
    }
    UpdateAttachmentHint();
}

void TForm1::N20Click()
{
    if (ListWidgetItems::removeSelected(ListBox1))
        UpdateAttachmentHint();
}

void TForm1::N23Click()
{
    ListBox1->clear();
    UpdateAttachmentHint();
}
