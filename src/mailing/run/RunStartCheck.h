// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

struct MailSettings;

// What the Start command checks before anything else happens: a list with
// entries checked, the sender's address, and what signing in needs.
class RunStartCheck
{
public:
    // The problems in the order they are told, each one a message of its
    // own; empty when the run may start. A missing password or sign-in ends
    // the list: what follows would only repeat it.
    static QStringList problems(const MailSettings &settings, int listed, int checked);
};
