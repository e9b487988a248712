// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The file dialogs keep their filters in the "Description|pattern;pattern|…"
// form that the program's commands set. These helpers turn such a filter
// into the name filters of Qt's file dialog and complete typed file names.
namespace FileFilter {

// One Qt name filter per description/pattern pair: "Description (p1 p2)".
// "*.*" becomes "*" so that it also matches names without a dot, as it
// does on the system the filters were written for. A trailing description
// without patterns is dropped.
QStringList toQtNameFilters(const QString &vclFilter);

// The description part of a Qt name filter made by toQtNameFilters.
QString description(const QString &qtNameFilter);

// fileName with "." + defaultExt appended when its last path component has
// no extension and defaultExt is not empty.
QString withDefaultExtension(const QString &fileName, const QString &defaultExt);

} // namespace FileFilter
