// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListWidgetItems.h"

#include <QListWidget>

namespace ListWidgetItems {

// Helpers that read and shorten a QListWidget directly, so the list must not be null.
QStringList texts(const QListWidget *list)
{
    QStringList result;
    result.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

bool removeSelected(QListWidget *list)
{
    // currentRow() is -1 when there is no current item, as in an empty list.
    const int row = list->currentRow();
    if (row < 0 || !list->item(row)->isSelected())
        return false;
    // takeItem() hands the item's ownership to the caller.
    delete list->takeItem(row);
    return true;
}

} // namespace ListWidgetItems
