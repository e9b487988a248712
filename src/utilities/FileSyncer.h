// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Puts files just written on the disk (fdatasync) from a few threads of its
// own while the caller goes on writing the next ones, then the folders that
// hold them: only these files reach the disk, not the whole file system,
// and the flushes of files written together share the disk's commits.
class FileSyncer
{
public:
    FileSyncer();
    // Waits for the files still queued.
    ~FileSyncer();
    FileSyncer(const FileSyncer &) = delete;
    FileSyncer &operator=(const FileSyncer &) = delete;

    // The file at path, already closed, goes to the disk.
    void add(const QString &path);
    // Waits until every file added is on the disk, then puts folder (where
    // they were renamed into place) on the disk too; false with a Russian
    // text when a file or the folder could not be.
    bool finish(const QString &folder, QString *error = nullptr);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<QByteArray> m_queue;
    int m_busy = 0;
    bool m_stopping = false;
    int m_error = 0;
    QString m_failedPath;
    std::vector<std::thread> m_threads;
};
