// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackScript.h"

#include "SmtpTestPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace Qt::StringLiterals;

// Runs test servers and shell commands as child processes, with a time limit on each wait. A
// server goes through start(), which reads its standard output until the READY line gives the
// port, and later through stop() on the same QProcess, which the caller owns. A command that ends
// by itself goes through runToEnd(), which keeps its own process and blocks until it is over.
quint16 LoopbackScript::start(
    QProcess &process, const QStringList &arguments, const QString &what, QString *error)
{
    // Errors go to the test's own stderr, so the buffer below holds standard output alone and can
    // be checked from its first byte.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(SmtpTestPeer::python(), arguments);
    if (!process.waitForStarted(10000)) {
        *error = u"%1 did not start: %2"_s.arg(what, process.errorString());
        return 0;
    }
    QByteArray output;
    const QDeadlineTimer deadline(15000);
    // The line may arrive in pieces, so output is gathered until a newline, the deadline or the
    // child's exit.
    while (!output.contains('\n') && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += process.readAllStandardOutput();
    }
    if (!output.startsWith("READY ")) {
        *error = u"%1 did not report READY (output: %2)"_s.arg(what, QString::fromUtf8(output));
        stop(process);
        return 0;
    }
    // "READY 2525" and its newline give 2525: six characters are skipped, the newline is trimmed.
    return quint16(output.mid(6).trimmed().toUInt());
}

void LoopbackScript::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

int LoopbackScript::runToEnd(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A server the script starts is stopped when this test process ends,
    // however it ends.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OWNER"_s, QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    process.start(u"/bin/sh"_s, arguments);
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output
            = QString::fromLocal8Bit(process.readAll()) + (ended ? QString() : u"\n(no end within 60 s)"_s);
    // A script that exits with 3 gives 3; one killed after the 60 s limit gives -1.
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString LoopbackScript::supportScript(const QString &name)
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/") + name;
}
