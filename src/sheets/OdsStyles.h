// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CellFormat.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class QXmlStreamReader;

// The styles of an OpenDocument spreadsheet that change what a cell shows
// or which sheet is read: number styles (number, percent, currency,
// scientific, date and time, with their maps for negative values), the cell
// styles that name them, and table styles that hide a sheet. Read from the
// automatic styles of content.xml and the common styles of styles.xml.
class OdsStyles
{
public:
    // Reads the styles section (office:styles, office:automatic-styles) the
    // reader stands on, up to its end.
    void read(QXmlStreamReader &xml);

    bool isHiddenTable(const QString &tableStyle) const { return m_hiddenTables.contains(tableStyle); }
    // The format of a cell style, through its parents; nullptr when the
    // style names no number style.
    const CellFormat *cellFormat(const QString &cellStyle);

private:
    struct NumberStyle
    {
        NumberFormat format;
        QList<std::pair<CellFormat::Condition, QString>> maps;
    };
    struct CellStyle
    {
        QString dataStyle;
        QString parent;
    };

    void readNumberStyle(QXmlStreamReader &xml);
    void readStyle(QXmlStreamReader &xml);

    QHash<QString, NumberStyle> m_numberStyles;
    QHash<QString, CellStyle> m_cellStyles;
    QSet<QString> m_hiddenTables;
    // Formats resolved so far, by cell style; a null entry: none.
    QHash<QString, std::optional<CellFormat>> m_resolved;
};
