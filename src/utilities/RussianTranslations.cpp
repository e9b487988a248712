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
    auto *qtTexts = new QTranslator(&application);
    if (!qtTexts->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qtTexts;
        return false;
    }
    return QCoreApplication::installTranslator(qtTexts);
}

} // namespace RussianTranslations
