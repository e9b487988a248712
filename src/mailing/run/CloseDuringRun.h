// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class Prompter;

// The main window's close while a run is under way: the user is asked
// whether to quit; on yes the run stops, and deliveries still going a
// second later are cut off so that the program can end. The question does
// not wait: the answer comes back through the signals.
class CloseDuringRun : public QObject
{
    Q_OBJECT
public:
    // runActive tells whether the run is still under way when the answer
    // comes.
    CloseDuringRun(Prompter &prompter, std::function<bool()> runActive, QObject *parent = nullptr);

    // A close query during the run. True: the user is asked (or already
    // was); false: the run is stopping for the close (at once when askUser
    // is false, the program was told to end).
    bool query(bool askUser);
    // The run stops for a close.
    bool isClosing() const { return m_closing; }
    // Deliveries are under way when the run stops for the close: they are
    // cut off unless over within a second.
    void startCutOff() { m_cutOffTimer.start(); }
    // No delivery is under way any more.
    void deliveriesOver() { m_cutOffTimer.stop(); }
    // The run ends: true when it was for a close.
    bool takeClosing();
    // A run begins.
    void reset() { m_closing = false; }

signals:
    // The run is to stop for the close.
    void stopForClose();
    // The deliveries still going are to be cut off.
    void cutOff();
    // The run had ended when the user said yes: the window may close.
    void closeConfirmed();

private:
    void close();

    Prompter &m_prompter;
    std::function<bool()> m_runActive;
    bool m_closing = false;
    bool m_asked = false;
    QTimer m_cutOffTimer;
};
