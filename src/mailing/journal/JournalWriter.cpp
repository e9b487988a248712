// SPDX-License-Identifier: GPL-3.0-or-later
#include "JournalWriter.h"

#include <cerrno>

#include <unistd.h>

// The thread starts inside this initialiser list and uses the mutex, the queue and the flags at
// once, so m_thread has to stay the last member declared: the others are built by then.
JournalWriter::JournalWriter(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_thread([this] { run(); })
{ }

JournalWriter::~JournalWriter()
{
    {
        // Set under the mutex, or the thread could miss the wake-up between testing the flag and
        // going to sleep, and join() would hang.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

quint64 JournalWriter::append(const QByteArray &bytes)
{
    quint64 sequence = 0;
    {
        std::lock_guard lock(m_mutex);
        m_pending += bytes;
        sequence = ++m_appended;
    }
    m_wake.notify_one();
    return sequence;
}

bool JournalWriter::drain()
{
    std::unique_lock lock(m_mutex);
    // The target is fixed here: records appended during the wait do not move it.
    const quint64 last = m_appended;
    m_drained.wait(lock, [&] { return m_durable.load() >= last || m_failed.load(); });
    return !m_failed.load();
}

void JournalWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_pending.isEmpty() || m_stopping; });
        // Pending bytes go before a stop: the thread ends only when the queue is empty.
        if (m_pending.isEmpty())
            return;
        const QByteArray bytes = std::exchange(m_pending, {});
        const quint64 sequence = m_appended;
        lock.unlock();

        // A failure is final: later batches leave the queue unwritten, so no record follows a gap.
        bool ok = !m_failed.load();
        qsizetype done = 0;
        while (ok && done < bytes.size()) {
            // write() may take only a part: after 300 of 500 bytes the next pass starts at offset
            // 300.
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = errno;
                ok = false;
            } else {
                done += n;
            }
        }
        if (ok && ::fdatasync(m_fd) != 0) {
            m_error = errno;
            ok = false;
        }

        lock.lock();
        if (!ok)
            m_failed = true;
        else
            m_durable = sequence;
        m_drained.notify_all();
        // Told from the event loop; dropped if the writer is gone by then.
        QMetaObject::invokeMethod(
            this, [this, sequence] { emit durable(sequence); }, Qt::QueuedConnection);
    }
}
