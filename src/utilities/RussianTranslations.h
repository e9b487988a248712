// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// The program speaks Russian whatever the desktop's locale: Qt's own texts
// (file dialogs, Yes/No/OK/Cancel, the line edits' and the letter editor's
// context menus, the command-line parser's messages) come from Qt's Russian translation, and
// dates and numbers follow the Russian locale.
namespace RussianTranslations {

// Makes Qt's system locale Russian. Qt's own dialogs format with the system
// locale rather than the default one (the file dialog's sizes and dates), and
// Qt reads the system locale from the environment once, so this is called
// before the application object exists.
void useRussianSystemLocale();

// False when a part of Qt's Russian translation (Qt's own, or the web
// engine's) is not installed; the program then shows those texts in English.
bool install(QCoreApplication &application);

} // namespace RussianTranslations
