// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileDialogs.h"

#include <QCoreApplication>

FileDialogs::FileDialogs()
{
    open.defaultExt = QStringLiteral("txt");
    open.filter = QCoreApplication::translate("FileDialogs", "Все файлы (*.*)|*.*");
    open.allowMultiple = true;
    save.defaultExt = QStringLiteral("txt");
    save.filter
        = QCoreApplication::translate("FileDialogs", "Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*");
    save.promptOverwrite = true;
}
