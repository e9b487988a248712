// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PersonalAttachment.h"

#include <QList>
#include <QListWidget>
#include <QStringList>

// The files to attach to every letter, full paths, kept sorted with letter
// case ignored, and after them the personal attachments (a folder and a
// name pattern each: every recipient gets a file of their own). Its tooltip
// tells how many files there are and their total size.
class AttachmentList : public QListWidget
{
    Q_OBJECT
public:
    explicit AttachmentList(QWidget *parent = nullptr);

    // The files every letter carries.
    QStringList files() const;
    QList<PersonalAttachment> personalAttachments() const;
    void addPersonal(const PersonalAttachment &attachment);
    // An equal name goes after the ones already there, so duplicates stay in
    // the order they were added.
    void addFile(const QString &fileName);
    // Removes the selected file; false when none is selected.
    bool removeSelected();
    void updateTooltip();
};
