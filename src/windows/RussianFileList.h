// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

class QFileDialog;

// Shows the file dialog's list with its sizes, types and dates in Russian.
// Qt's file system model formats them with the system locale, which a
// desktop session started with LANG=C or C.UTF-8 leaves English ("57 bytes",
// "17 Dec"), and names its types ("Folder") with texts Qt's Russian
// translation lacks. A delegate rather than a proxy model: the file dialog
// compares its own model's indexes with the view's when the user types
// several names, and loses the selection behind a proxy.
class RussianFileList : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit RussianFileList(QObject *parent = nullptr);

    // Draws the list of the widget-based dialog, whose columns then widen to
    // their contents.
    static void apply(QFileDialog &dialog);

    // What the list shows for an entry of Qt's file system model.
    QString text(const QModelIndex &index) const;

    // «57 байт», «5,29 КБ»: Qt's own Russian says «57 байты» and «5,29 KiB».
    static QString sizeText(qint64 bytes);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
