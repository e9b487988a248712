// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// The command-line sender's output: report lines, and on a terminal one
// progress line under them (entry N of M, letters per minute, time left)
// that is redrawn in place.
class ProgressLine
{
public:
    ProgressLine(std::FILE *out, bool terminal);

    void start(int total);
    // A report line; on a terminal the progress line is drawn again under it.
    void print(const QString &line);
    // One more entry is done (sent or not).
    void advance();
    void finish();

    // "12 из 40, 30 писем/мин, осталось 00:56"
    static QString text(int done, int total, qint64 elapsedMs);

private:
    void redraw();
    void erase();

    std::FILE *m_out;
    bool m_terminal;
    int m_total = 0;
    int m_done = 0;
    bool m_shown = false;
    QElapsedTimer m_clock;
};
