// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: any bytes as a message from the sender's mailbox, read as a
// delivery report and as an unsubscribe request, and as the file of
// addresses not to write to. Besides crashes and sanitizer findings it
// checks what must hold for every input: a recognised report names at least
// one recipient, each an address, and an unrecognised one none but a reason;
// no text read from the message holds a control character; the file, when
// read, is written back to bytes that read as the same list.

#include "BounceReader.h"
#include "SuppressionFile.h"
#include "UnsubscribeReader.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FuzzReplies: %s\n", what);
    std::abort();
}

void checkClean(const QString &text, const char *what)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            fail(what);
    }
}

void checkReport(const BounceReport &report)
{
    switch (report.kind) {
    case BounceReport::Kind::Recognised:
        if (report.recipients.isEmpty())
            fail("a recognised report without recipients");
        break;
    case BounceReport::Kind::Unrecognised:
        if (!report.recipients.isEmpty() || report.problem.isEmpty())
            fail("an unrecognised report with recipients or without a reason");
        break;
    case BounceReport::Kind::NotAReport:
        if (!report.recipients.isEmpty())
            fail("recipients of a message that is no report");
        break;
    }
    for (const RecipientStatus &recipient : report.recipients) {
        if (!RecipientStatus::looksLikeAddress(recipient.finalRecipient))
            fail("a recipient that is no address");
        checkClean(recipient.finalRecipient, "a control character in a recipient");
        checkClean(recipient.diagnostic, "a control character in a diagnostic");
    }
    checkClean(report.reportingMta, "a control character in the reporting server");
    checkClean(report.originalMessageId, "a control character in the original Message-ID");
    checkClean(report.problem, "a control character in the problem");
}

QStringList described(const SuppressionList &list)
{
    QStringList lines;
    for (const SuppressionEntry &e : list.entries())
        lines.append(e.address + u'|' + SuppressionEntry::reasonKey(e.reason) + u'|'
            + e.date.toString(Qt::ISODate) + u'|' + e.source);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    checkReport(BounceReader::read(bytes));

    const UnsubscribeReader reader(
        QStringLiteral("mailto:unsubscribe@example.ru?subject=stop"), QStringLiteral("news@example.ru"));
    if (const auto request = reader.read(bytes)) {
        if (!RecipientStatus::looksLikeAddress(request->address))
            fail("an unsubscribe request from no address");
    }

    SuppressionList list;
    QString error;
    if (!SuppressionFile::parse(bytes, &list, &error)) {
        if (error.isEmpty())
            fail("a refused suppression file without a reason");
        return 0;
    }
    SuppressionList again;
    if (!SuppressionFile::parse(SuppressionFile::format(list), &again, &error))
        fail("a written suppression file that does not read back");
    if (described(again) != described(list))
        fail("a suppression file that reads back differently");
    (void)SuppressionFile::exportTable(list);
    return 0;
}
