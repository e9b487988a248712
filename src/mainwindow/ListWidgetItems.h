// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QListWidget;

// What the windows' plain lists (attachments, report, recipients) share:
// reading all entries and the Delete command.
namespace ListWidgetItems {

// Every entry's text, in list order.
QStringList texts(const QListWidget *list);
// Deletes the entry at the current row when it is selected; false when
// nothing was deleted.
bool removeSelected(QListWidget *list);

} // namespace ListWidgetItems
