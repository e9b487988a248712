// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Puts a journal's records on the disk from a thread of its own, so that no
// connection of the run waits for the disk unless it must. Records are
// written in the order given; each append() returns the record's number,
// and durable() says, from the event loop, up to which number the records
// are on the disk (fdatasync). Records that come while the disk is busy
// go together with one flush, so connections that overlap share it.
class JournalWriter : public QObject
{
    Q_OBJECT
public:
    // Writes to fd, which must stay open until the writer is gone.
    explicit JournalWriter(int fd, QObject *parent = nullptr);
    // Puts what was appended on the disk first.
    ~JournalWriter() override;

    // Queues bytes for the file; the number of the record, from 1.
    quint64 append(const QByteArray &bytes);
    // Whether the record numbered sequence is on the disk.
    bool isDurable(quint64 sequence) const { return m_durable.load() >= sequence; }
    // Waits until everything appended is on the disk; false when a write
    // or a flush failed (errorNumber() says why).
    bool drain();
    bool hasFailed() const { return m_failed.load(); }
    int errorNumber() const { return m_error.load(); }

signals:
    // The records up to sequence are on the disk (or, after a failure, will
    // never be: hasFailed() tells).
    void durable(quint64 sequence);

private:
    void run();

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    QByteArray m_pending;
    quint64 m_appended = 0;
    bool m_stopping = false;
    std::atomic<quint64> m_durable { 0 };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_error { 0 };
    std::thread m_thread;
};
