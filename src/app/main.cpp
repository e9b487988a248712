// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the application object builds the models and the windows.
#include "Application.h"
#include "MainWindow.h"
#include "RussianTranslations.h"
#include "SvgPicture.h"
#include "WidgetPrompter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The web engine wants shared OpenGL contexts requested before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    RussianTranslations::useRussianSystemLocale();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarnwick"));
    // No display name: the desktop would add it to every window title,
    // giving «Tarnwick v1.8 — Tarnwick».
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(SvgPicture::icon(QStringLiteral("envelope-send")));
    if (!RussianTranslations::install(app))
        qWarning("Qt's Russian translation (package qt6-translations-l10n) is not installed.");

    WidgetPrompter prompter;
    Application program(prompter);
    program.mainWindow().show();
    // Over the window, which is there now.
    program.offerInterruptedRun();
    return app.exec();
}
