// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileFilter.h"

namespace FileFilter {

// Turns "Description|pattern;pattern" text into Qt's "Description (p1 p2)" form, and takes the
// description back out by looking for the " (" joint written here. The extension helper is
// independent of both; all three work on text alone.
QStringList toQtNameFilters(const QString &vclFilter)
{
    const QStringList parts = vclFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &pattern : parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (!trimmed.isEmpty())
                patterns.append(trimmed == QLatin1String("*.*") ? QStringLiteral("*") : trimmed);
        }
        if (patterns.isEmpty())
            patterns.append(QStringLiteral("*"));
        filters.append(
            parts.at(i) + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return filters;
}

QString description(const QString &qtNameFilter)
{
    // The last " (" is the joint, since a description may hold one too: "Text (old) (*.txt)" gives
    // "Text (old)".
    const qsizetype open = qtNameFilter.lastIndexOf(QLatin1String(" ("));
    return open < 0 ? qtNameFilter : qtNameFilter.left(open);
}

QString withDefaultExtension(const QString &fileName, const QString &defaultExt)
{
    if (fileName.isEmpty() || defaultExt.isEmpty())
        return fileName;
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString baseName = fileName.mid(slash + 1);
    // Any dot counts, so ".profile" stays, while "/a.b/list" with "txt" becomes "/a.b/list.txt".
    if (baseName.isEmpty() || baseName.contains(QLatin1Char('.')))
        return fileName;
    return fileName + QLatin1Char('.') + defaultExt;
}

} // namespace FileFilter
