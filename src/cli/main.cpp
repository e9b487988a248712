// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-send: the mailing run from the command line.
#include "CommandLineSender.h"
#include "RussianTranslations.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    // As in the window program: Qt's own texts (the option parser's) in Russian.
    RussianTranslations::install(app);
    CommandLineSender sender;
    QObject::connect(&sender, &CommandLineSender::finished, &app, &QCoreApplication::exit);
    sender.start(QCoreApplication::arguments());
    return app.exec();
}
