// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// A precise timer that fires every interval and records how late each tick
// came: a tick held up by a long piece of work in the event loop shows as
// that much lateness, so the largest one is the longest stall of the loop.
class LatenessProbe : public QObject
{
public:
    explicit LatenessProbe(int intervalMs = 10, QObject *parent = nullptr);

    void start();
    void stop();

    int ticks() const { return int(m_latenessMs.size()); }
    double maxMs() const;
    // The lateness that p percent of the ticks stayed within (0 < p <= 100).
    double percentileMs(double p) const;
    int countOver(double ms) const;

private:
    void tick();

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    std::vector<double> m_latenessMs;
};
