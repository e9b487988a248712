// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Puts many files just written on the disk, and the folder that holds them:
// only these files, not the whole file system. finish() flushes them a few
// at a time, which the disk takes together; files written with
// FileIo::writeAtomicallyUnsynced are already on their way by then.
class FileSyncer
{
public:
    // The file at path, already written and closed, goes to the disk.
    void add(const QString &path);
    // Waits until every file added is on the disk, then puts folder (where
    // they were renamed into place) on the disk too; false with a Russian
    // text when a file or the folder could not be.
    bool finish(const QString &folder, QString *error = nullptr);

private:
    QList<QByteArray> m_paths;
};
