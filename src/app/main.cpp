// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the main window first, then the settings dialog, which takes its
// pictures and file dialogs from it and saves the settings when destroyed.
#include "SvgPicture.h"
#include "TForm1.h"
#include "TForm2.h"
#include "WidgetPrompter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The web engine wants shared OpenGL contexts requested before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarnwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(SvgPicture::icon(QStringLiteral("envelope-send")));

    WidgetPrompter prompter;
    TForm1 Form1(prompter);
    TForm2 Form2(Form1);
    Form1.setSettingsDialog(&Form2);
    Form1.show();
    return app.exec();
}
