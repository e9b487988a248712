// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSyncer.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Flushes in flight at once: enough for the disk to take several in one
// commit, few enough to cost nothing while it is idle.
constexpr int Threads = 4;

int syncPath(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

FileSyncer::FileSyncer()
{
    for (int i = 0; i < Threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

FileSyncer::~FileSyncer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void FileSyncer::add(const QString &path)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(QFile::encodeName(path));
    }
    m_wake.notify_one();
}

void FileSyncer::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return;
        const QByteArray path = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        const int error = syncPath(path, O_RDONLY);
        lock.lock();
        --m_busy;
        if (error && !m_error) {
            m_error = error;
            m_failedPath = QFile::decodeName(path);
        }
        if (m_queue.empty() && m_busy == 0)
            m_idle.notify_all();
    }
}

bool FileSyncer::finish(const QString &folder, QString *error)
{
    int failure = 0;
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_queue.empty() && m_busy == 0; });
        failure = std::exchange(m_error, 0);
    }
    if (!failure)
        failure = syncPath(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (failure && error)
        *error = QCoreApplication::translate(
            "FileIo", "не удалось записать файлы на диск (%1). Проверьте, что диск доступен, и повторите.")
                     .arg(QString::fromLocal8Bit(std::strerror(failure)));
    return !failure;
}
