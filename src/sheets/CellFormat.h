// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NumberFormat.h"

#include <QList>
#include <QString>
#include <QStringView>

// A cell's format: one section, or several chosen by the value, as an .xlsx
// format code ("positive;negative;zero") and the maps of an .ods number
// style ("value()>=0") have them. A value shown by a format of sections
// for positive and negative values goes without its sign, which the chosen
// section's text carries ("-", brackets).
class CellFormat
{
public:
    struct Condition
    {
        enum Compare { Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual } compare = GreaterOrEqual;
        double operand = 0;
        bool holds(double value) const;
    };

    CellFormat() = default;
    explicit CellFormat(const NumberFormat &format)
        : m_fallback(format)
    { }

    // A section for values that meet the condition, tried in the order added
    // before the fallback.
    void addSection(const Condition &condition, const NumberFormat &format);
    // "value()>=0" or ">=0"; false when it is no comparison with a number.
    static bool parseCondition(QStringView text, Condition *condition);

    // An .xlsx number format: its built-in number, or its code when it has one.
    static CellFormat fromExcel(int id, const QString &code);

    // The section that shows the value; absolute tells whether without its sign.
    const NumberFormat &sectionFor(double value, bool *absolute) const;
    // The fallback section: which kind of value the format shows.
    const NumberFormat &fallback() const { return m_fallback; }
    QString number(double value) const;

private:
    NumberFormat m_fallback;
    QList<std::pair<Condition, NumberFormat>> m_sections;
};
