// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignals.h"

#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What the handler uses: only lock-free atomics and plain system calls.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const char *>::is_always_lock_free);
std::atomic<int> writeEnd { -1 };
std::atomic<int> received { 0 };
// Two buffers: the handler reads the one published while the other is filled.
char folders[2][PATH_MAX];
std::atomic<const char *> folderToRemove { nullptr };
int nextBuffer = 0;

constexpr int handledSignals[] = { SIGINT, SIGTERM };

extern "C" void onStopSignal(int number)
{
    // The handler may interrupt code that is about to read errno, so its value is put back before
    // returning.
    const int savedErrno = errno;
    // fetch_add gives the count before this signal: 0 for the first, 1 for the second. Both
    // signals share the count, so SIGINT followed by SIGTERM ends with 143.
    if (received.fetch_add(1) > 0) {
        if (const char *folder = folderToRemove.load())
            ::rmdir(folder);
        ::_exit(StopSignals::exitCodeFor(number));
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written; // a full pipe already holds a request
    }
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    // O_NONBLOCK serves both ends: the handler cannot hang on a full pipe, and readSignals() stops
    // once the pipe is empty.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("SIGINT and SIGTERM end the program at once: no pipe for them (%s)", std::strerror(errno));
        return;
    }
    received.store(0);
    // Set before sigaction() below, so the first signal caught already finds the pipe.
    writeEnd.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readSignals);

    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Both block each other, so the count is never raced by the other one.
    for (const int number : handledSignals)
        sigaddset(&action.sa_mask, number);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (m_pipe[0] < 0)
        return;
    // Default handling returns before the pipe is closed, so a later signal does not write to a
    // descriptor number that may have been reused.
    for (const int number : handledSignals)
        std::signal(number, SIG_DFL);
    writeEnd.store(-1);
    folderToRemove.store(nullptr);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignals::removeOnForcedExit(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The path must fit with its terminating zero; a cut one could name another folder, so then
    // none is removed.
    if (path.isEmpty() || path.size() >= PATH_MAX) {
        folderToRemove.store(nullptr);
        return;
    }
    char *buffer = folders[nextBuffer];
    nextBuffer = 1 - nextBuffer;
    std::memcpy(buffer, path.constData(), size_t(path.size()) + 1);
    // Published only after the whole path is copied, so the handler never reads a partly filled
    // buffer.
    folderToRemove.store(buffer);
}

void StopSignals::readSignals()
{
    unsigned char byte = 0;
    ssize_t count = 0;
    // Empties the pipe, one emit per byte.
    while ((count = ::read(m_pipe[0], &byte, 1)) == 1)
        emit stopRequested(int(byte));
}
