// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSyncer.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Flushes in flight at once: enough for the disk to take several in one
// journal commit; more only crowd each other.
constexpr int Threads = 4;

// Gives 0, or the errno of the call that failed.
int syncPath(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The errno is taken before close(), which may overwrite it.
    const int result = ::fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

void FileSyncer::add(const QString &path)
{
    m_paths.append(QFile::encodeName(path));
}

bool FileSyncer::finish(const QString &folder, QString *error)
{
    std::atomic<qsizetype> next { 0 };
    std::atomic<int> failure { 0 };
    auto work = [&] {
        // Each next++ hands out an index once, so no two threads flush the same file; m_paths
        // stays unchanged until all have been joined.
        for (qsizetype i = next++; i < m_paths.size(); i = next++) {
            if (const int result = syncPath(m_paths.at(i), O_RDONLY)) {
                int none = 0;
                // Succeeds only while failure is still 0, so the first error recorded is the one
                // reported.
                failure.compare_exchange_strong(none, result);
            }
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: ten files start three threads, two files
    // start one, a single file none.
    for (int i = 1; i < Threads && i < m_paths.size(); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    m_paths.clear();
    int result = failure.load();
    // The folder is flushed only once every file has succeeded.
    if (!result)
        result = syncPath(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (result && error)
        *error = QCoreApplication::translate(
            "FileIo", "не удалось записать файлы на диск (%1). Проверьте, что диск доступен, и повторите.")
                     .arg(QString::fromLocal8Bit(std::strerror(result)));
    return !result;
}
