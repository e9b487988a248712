// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListWidget>
#include <QStringList>

// The files to attach to every letter, full paths, kept sorted with letter
// case ignored. Its tooltip tells how many there are and their total size.
class AttachmentList : public QListWidget
{
    Q_OBJECT
public:
    explicit AttachmentList(QWidget *parent = nullptr);

    QStringList files() const;
    // An equal name goes after the ones already there, so duplicates stay in
    // the order they were added.
    void addFile(const QString &fileName);
    // Removes the selected file; false when none is selected.
    bool removeSelected();
    void updateTooltip();
};
