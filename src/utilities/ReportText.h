// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text from outside (a table cell, a file name, a server's reply) as it may
// stand inside one line of the report: every line break and control
// character becomes a space, so a value can never start a line of its own
// that looks like one of the program's, nor turn the line's text around.
namespace ReportText {

QString oneLine(const QString &text);

} // namespace ReportText
