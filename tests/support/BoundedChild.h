// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>

#include <cerrno>
#include <exception>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a check in a forked child whose address space may grow by at most
// extraBytes beyond what it starts with, and whose processor time is capped
// as a guard against a hang. What would fill the machine's memory ends the
// child instead (bad_alloc, then abort) and the test fails.
class BoundedChild
{
public:
    // What became of the check.
    enum Outcome { Passed, Failed, Crashed, CouldNotStart };

    static Outcome run(qint64 extraBytes, const std::function<bool()> &check, rlim_t cpuSeconds = 60)
    {
        const pid_t pid = fork();
        if (pid < 0)
            return CouldNotStart;
        if (pid == 0) {
            rlimit memory { rlim_t(addressSpace() + extraBytes), rlim_t(addressSpace() + extraBytes) };
            rlimit cpu { cpuSeconds, cpuSeconds };
            if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0)
                _exit(3);
            bool passed = false;
            try {
                passed = check();
            } catch (const std::exception &) {
                _exit(2);
            }
            _exit(passed ? 0 : 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return CouldNotStart;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
            return Crashed;
        if (WEXITSTATUS(status) == 3)
            return CouldNotStart;
        return WEXITSTATUS(status) == 0 ? Passed : Failed;
    }

private:
    static qint64 addressSpace()
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
    }
};
