// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as a recipient table file. Besides crashes and
// sanitizer findings it checks what must hold for every input: a refused
// table says why; a read one gives each row the line it starts on, in
// order, one field map per entry, and names repeats after their first line.

#include "RecipientTable.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FuzzRecipientTable: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    RecipientTable table;
    QString error;
    if (!RecipientTable::parse(bytes, &table, &error)) {
        if (error.isEmpty())
            fail("a refused table without a reason");
        if (!table.entries().isEmpty())
            fail("a refused table left entries behind");
        return 0;
    }
    // Lines end in LF, CR LF or a lone CR.
    const qsizetype lineCount = bytes.count('\n') + bytes.count('\r') - bytes.count("\r\n") + 1;
    int previous = 0;
    for (int line : table.lines()) {
        if (line <= previous || line > lineCount)
            fail("row lines out of order or past the end");
        previous = line;
    }
    if (table.lines().size() != table.rows().size())
        fail("a row without its line");
    for (const QStringList &row : table.rows()) {
        if (row.size() != table.columns().size())
            fail("a row not the width of the table");
    }
    if (table.entries().size() != table.fields().size())
        fail("entries and fields differ in number");
    for (const RecipientTable::Duplicate &duplicate : table.duplicates()) {
        if (duplicate.firstLine >= duplicate.line)
            fail("a repeat before its first line");
    }
    if (table.duplicates().isEmpty() != table.duplicateNotice().isEmpty())
        fail("repeats and their notice disagree");
    return 0;
}
