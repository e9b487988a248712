// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGINT and SIGTERM as a request to stop, handled from the event loop: the
// handler only writes the signal's number into a pipe that a socket notifier
// watches. The first signal emits stopRequested(); a second one ends the
// program at once with 128 + its number, removing first the temporary folder
// named by removeOnForcedExit() (empty by then: its files have no names).
// One object at a time; the default handling comes back when it goes.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    Q_DISABLE_COPY_MOVE(StopSignals)

    // The exit status of a program ended by the signal: 130 for SIGINT,
    // 143 for SIGTERM.
    static int exitCodeFor(int signalNumber) { return 128 + signalNumber; }
    // The empty folder a second signal removes before the end; empty for
    // none. From the thread that made the object.
    static void removeOnForcedExit(const QString &folder);

signals:
    void stopRequested(int signalNumber);

private:
    void readSignals();

    int m_pipe[2] = { -1, -1 };
    QSocketNotifier *m_notifier = nullptr;
};
