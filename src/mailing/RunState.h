// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The mailing run's flags and counters. They exist once, from start-up to
// exit, and are shared by the Start and Stop commands and the close query.
struct RunState
{
    // A run is under way (between BeginRun and EndRun).
    bool SendingActive = false;
    // The user asked the run to end before its next entry.
    bool StopRequested = false;
    // Successful deliveries of the current run.
    int SentCount = 0;
    // The application title as it was when the run began.
    QString SavedTitle;
};
