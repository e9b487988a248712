// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as a run's journal read back. Besides crashes and
// sanitizer findings it checks what must hold for every input: no entry is
// both to be sent and of unknown fate, every entry in flight is of unknown
// fate, and no more entries are to be sent or count as sent than the journal
// names.

#include "InterruptedRun.h"

#include <QByteArrayView>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FuzzRunJournal: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InterruptedRun run;
    QString error;
    if (!InterruptedRun::parse(
            QByteArrayView(data, qsizetype(size)), QStringLiteral("fuzz.journal"), &run, &error)) {
        if (error.isEmpty())
            fail("a refused journal without a reason");
        return 0;
    }
    const QList<int> toSend = run.rowsToSend();
    QSet<int> unknown;
    for (const auto &entry : run.unknown())
        unknown.insert(entry.first);
    for (const int row : toSend) {
        if (unknown.contains(row))
            fail("an entry both to send and of unknown fate");
    }
    for (const auto &entry : run.unknownInFlight()) {
        if (!unknown.contains(entry.first))
            fail("an entry in flight that is not of unknown fate");
    }
    if (toSend.size() > run.total())
        fail("more entries to send than the run had");
    if (run.sentCount() > run.total() + int(run.ended().size()))
        fail("more sent than the journal names");
    (void)run.offerText();
    return 0;
}
