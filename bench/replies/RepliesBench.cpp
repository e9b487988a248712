// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-replies-bench [ENTRIES] [REPORTS]: the time to load a list of
// addresses not to write to of ENTRIES lines (default 50,000), to ask it
// about as many addresses, and to read REPORTS delivery reports (default
// 10,000) as a check of the mailbox would.

#include "BounceReader.h"
#include "SuppressionFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Times three stages over generated data: parsing the text form of a suppression list, asking the
// parsed list about addresses, and reading bounce reports. main fills a list, turns it into bytes
// with SuppressionFile::format, and starts the timer after that, so the parser is measured on its
// counterpart's output. One timer serves all the stages in turn, and the counts they collect are
// printed beside the times.
QByteArray report(int i)
{
    // arg() replaces each %1, so i = 7 gives r7, user7 and m7 within one report.
    return u"From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered Mail Returned to Sender\n"
           "Message-ID: <r%1@mx.example.org>\nDate: Fri, 18 Dec 2026 09:15:02 +0300\nMIME-Version: 1.0\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
           "--B\nContent-Type: text/plain\n\nThis is the mail system at host mx.example.org.\n\n"
           "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
           "Final-Recipient: rfc822; user%1@example.org\nAction: failed\nStatus: 5.1.1\n"
           "Diagnostic-Code: smtp; 550 5.1.1 <user%1@example.org>: Recipient address rejected\n\n"
           "--B\nContent-Type: text/rfc822-headers\n\nFrom: sender@example.ru\nMessage-ID: "
           "<m%1@example.ru>\n\n"
           "--B--\n"_s.arg(i)
               .toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // A missing argument takes the default; text that is no number becomes 0, which leaves the
    // loops empty.
    const int entries = arguments.value(1, u"50000"_s).toInt();
    const int reports = arguments.value(2, u"10000"_s).toInt();

    SuppressionList list;
    const QDateTime start(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < entries; ++i) {
        // Entries 0, 3, 6 and so on are temporary bounces, the others permanent.
        list.add({ u"user%1@Example.org"_s.arg(i),
            i % 3 ? SuppressionEntry::Reason::PermanentBounce : SuppressionEntry::Reason::TemporaryBounce,
            start.addSecs(i), u"r%1@mx.example.org"_s.arg(i) });
    }
    const QByteArray file = SuppressionFile::format(list);

    QElapsedTimer timer;
    timer.start();
    SuppressionList loaded;
    if (!SuppressionFile::parse(file, &loaded))
        return 1;
    // restart() returns the elapsed time and zeroes the clock, so the stages do not overlap.
    const qint64 loadMs = timer.restart();
    int suppressed = 0;
    // The letter case differs from the stored addresses, so the count of suppressed ones depends
    // on how the lookup treats case.
    for (int i = 0; i < entries; ++i)
        suppressed += loaded.isSuppressed(u"USER%1@example.org"_s.arg(i)) ? 1 : 0;
    const qint64 askMs = timer.restart();
    int recognised = 0;
    // The report is built inside the loop, so its formatting is part of the measured time.
    for (int i = 0; i < reports; ++i)
        recognised += BounceReader::read(report(i)).kind == BounceReport::Kind::Recognised ? 1 : 0;
    const qint64 readMs = timer.elapsed();

    std::printf("load %d entries (%lld bytes): %lld ms\n", entries, static_cast<long long>(file.size()),
        static_cast<long long>(loadMs));
    std::printf(
        "ask %d addresses (%d suppressed): %lld ms\n", entries, suppressed, static_cast<long long>(askMs));
    std::printf(
        "read %d reports (%d recognised): %lld ms\n", reports, recognised, static_cast<long long>(readMs));
    return 0;
}
