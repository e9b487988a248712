// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Prompter;

// Counts the deliveries in a row the server did not answer at all; at the
// third the user is asked whether the run goes on. While the question is
// open no new delivery starts; the answer comes back as goOn() or
// stopChosen(). The question is asked from the event loop, after the
// delivery's end has been told.
class UnreachableServerQuestion : public QObject
{
    Q_OBJECT
public:
    // runGoesOn tells whether the run still starts deliveries (no Stop, no
    // error); when it does not, nothing is asked.
    UnreachableServerQuestion(Prompter &prompter, std::function<bool()> runGoesOn, QObject *parent = nullptr);

    // A run begins or ends: the count starts again, and an answer still to
    // come is for nobody.
    void reset();
    // The server answered a delivery.
    void answered() { m_unanswered = 0; }
    // A delivery to host:port got no answer (why: reason).
    void unanswered(const QString &host, int port, const QString &reason);
    // The question is on its way or open.
    bool isAsking() const { return m_asking; }

signals:
    // The user said to go on: the count starts again.
    void goOn();
    // The user said to stop.
    void stopChosen();

private:
    void ask(const QString &question);

    Prompter &m_prompter;
    std::function<bool()> m_runGoesOn;
    int m_unanswered = 0;
    bool m_asking = false;
    // Counts up with every reset, so that late answers are told apart.
    int m_generation = 0;
};
