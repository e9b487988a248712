// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QTest>

#include <unistd.h>

// Prepares the process for widget tests that use the web engine: Chromium
// refuses to start its sandbox as root, and the engine wants shared OpenGL
// contexts requested before the application object exists.
inline void prepareGuiTestEnvironment()
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-first-run --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Like QTEST_MAIN, for test classes that show windows or web views.
#define TARNWICK_GUI_TEST_MAIN(TestClass)                                                                       \
    int main(int argc, char **argv)                                                                            \
    {                                                                                                          \
        prepareGuiTestEnvironment();                                                                           \
        QApplication app(argc, argv);                                                                          \
        TestClass test;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                             \
        return QTest::qExec(&test, argc, argv);                                                                \
    }
