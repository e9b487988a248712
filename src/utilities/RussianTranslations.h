// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// The program speaks Russian whatever the desktop's locale: Qt's own texts
// (file dialogs, Yes/No/OK/Cancel, the line edits' context menus, the
// command-line parser's messages) come from Qt's Russian translation, and
// dates and numbers follow the Russian locale.
namespace RussianTranslations {

// False when Qt's Russian translation is not installed; the program then
// shows Qt's own texts in English.
bool install(QCoreApplication &application);

} // namespace RussianTranslations
