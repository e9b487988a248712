// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A test server written in Python, started as a child process, that prints
// "READY <port>" once it listens on loopback.
namespace LoopbackScript {

// Starts the script and waits for its READY line; the port it listens on,
// or 0 with *error saying why (what names the server in that text).
quint16 start(QProcess &process, const QStringList &arguments, const QString &what, QString *error);
// Ends the script: politely first, then for sure.
void stop(QProcess &process);
// Runs a command (a shell script that starts or stops a server) to its end,
// bounded in time, with OWNER set to this process's id; its exit code, or -1 if it crashed or did not end,
// and what it printed in *output.
int runToEnd(const QStringList &arguments, QString *output);
// A script of the test support folder (hostile_smtp.py, ...) by its name.
QString supportScript(const QString &name);

} // namespace LoopbackScript
