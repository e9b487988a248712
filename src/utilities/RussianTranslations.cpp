// SPDX-License-Identifier: GPL-3.0-or-later
#include "RussianTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

namespace RussianTranslations {

void useRussianSystemLocale()
{
    // LC_ALL outranks every other variable, for Qt as for the C library; a
    // C library without a Russian locale stays in C, which Qt takes as UTF-8.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qputenv("LANGUAGE", "ru");
}

bool install(QCoreApplication &application)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    // Qt's widgets and dialogs, and the web engine's: the letter editor's
    // context menu (Undo, Paste and match style, ...).
    bool complete = true;
    for (const QString &catalogue : { QStringLiteral("qtbase"), QStringLiteral("qtwebengine") }) {
        auto *texts = new QTranslator(&application);
        if (texts->load(
                russian, catalogue, QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
            && QCoreApplication::installTranslator(texts))
            continue;
        delete texts;
        complete = false;
    }
    return complete;
}

} // namespace RussianTranslations
