// SPDX-License-Identifier: GPL-3.0-or-later
#include "SheetValue.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SheetValue {

QString number(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    QString text;
    if (decimals >= 0) {
        text = QString::number(value, 'f', decimals);
    } else {
        // Spreadsheets keep 15 significant digits; what lies beyond is the
        // noise of binary fractions (0.1 + 0.2 = 0.30000000000000004).
        const double rounded = QString::number(value, 'g', 15).toDouble();
        text = QLocale::c().toString(rounded, 'f', QLocale::FloatingPointShortest);
    }
    if (text == u"-0"_s)
        text = u"0"_s;
    text.replace(u'.', u',');
    return text;
}

QString percent(double value, int decimals)
{
    return number(value * 100, decimals) + u'%';
}

QString date(QDate date)
{
    return date.isValid() ? date.toString(u"dd.MM.yyyy"_s) : QString();
}

QString boolean(bool value)
{
    return value ? QCoreApplication::translate("SheetValue", "ИСТИНА")
                 : QCoreApplication::translate("SheetValue", "ЛОЖЬ");
}

QDate dateFromSerial(double serial, bool base1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958465) // 31.12.9999
        return QDate();
    const QDate base = base1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    return base.addDays(qint64(std::floor(serial)));
}

} // namespace SheetValue
