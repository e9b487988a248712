// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-send: the mailing run from the command line.
#include "CommandLineSender.h"
#include "RussianTranslations.h"
#include "StopSignals.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    // The first Ctrl-C or SIGTERM stops the run as Stop does; a second ends
    // the program at once.
    StopSignals stopSignals;
    // As in the window program: Qt's own texts (the option parser's) in Russian.
    RussianTranslations::install(app);
    CommandLineSender sender;
    QObject::connect(&sender, &CommandLineSender::finished, &app, &QCoreApplication::exit);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &sender,
        [&sender](int number) { sender.stop(StopSignals::exitCodeFor(number)); });
    sender.start(QCoreApplication::arguments());
    StopSignals::removeOnForcedExit(sender.temporaryFolder());
    return app.exec();
}
