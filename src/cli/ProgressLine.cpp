// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressLine.h"

#include "ReportText.h"

#include <QCoreApplication>
#include <QTime>

// Keeps a counter on the last line of a terminal while report lines go above it. start() sets the
// total and the clock, and print() wipes the counter, writes its line and draws the counter again.
// Off a terminal only the report lines are written.
ProgressLine::ProgressLine(std::FILE *out, bool terminal)
    : m_out(out)
    , m_terminal(terminal)
{ }

void ProgressLine::start(int total)
{
    m_total = total;
    m_done = 0;
    m_clock.start();
    redraw();
}

QString ProgressLine::text(int done, int total, qint64 elapsedMs)
{
    const QString counted = QCoreApplication::translate("ProgressLine", "%1 из %2").arg(done).arg(total);
    if (done == 0 || elapsedMs <= 0)
        return counted;
    const double perMinute = done * 60000.0 / double(elapsedMs);
    // 12 of 40 done in 24000 ms is 2000 ms each, so the remaining 28 need 56000 ms, shown as
    // 00:56.
    const qint64 leftMs = qint64(double(elapsedMs) / done * (total - done));
    // QTime wraps at midnight, so the time shown stops at 23:59:59.
    const QString left
        = QTime(0, 0)
              .addMSecs(int(std::min<qint64>(leftMs, 86'399'000)))
              .toString(leftMs >= 3'600'000 ? QStringLiteral("hh:mm:ss") : QStringLiteral("mm:ss"));
    return QCoreApplication::translate("ProgressLine", "%1, %2 писем/мин, осталось %3")
        .arg(counted, QString::number(perMinute, 'f', perMinute < 10 ? 1 : 0), left);
}

void ProgressLine::erase()
{
    if (m_terminal && m_shown)
        std::fputs("\r\033[K", m_out);
    m_shown = false;
}

void ProgressLine::redraw()
{
    if (!m_terminal || m_total == 0)
        return;
    erase();
    std::fputs(qUtf8Printable(text(m_done, m_total, m_clock.elapsed())), m_out);
    std::fflush(m_out);
    m_shown = true;
}

void ProgressLine::print(const QString &line)
{
    erase();
    // Whatever a line holds from outside, it stays one line.
    std::fprintf(m_out, "%s\n", qUtf8Printable(ReportText::oneLine(line)));
    std::fflush(m_out);
    redraw();
}

void ProgressLine::advance()
{
    ++m_done;
    redraw();
}

void ProgressLine::finish()
{
    erase();
    std::fflush(m_out);
}
