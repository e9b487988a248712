// SPDX-License-Identifier: GPL-3.0-or-later
#include "SheetValue.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace SheetValue {

namespace {

// value ≥ 0 with decimals digits after the point, rounded half up on its
// first 15 significant digits; '.' before the fraction.
QString fixed(double value, int decimals)
{
    // "d.dddddddddddddde±x": the 15 digits a spreadsheet keeps.
    const QString scientific = QString::number(value, 'e', 14);
    const qsizetype e = scientific.indexOf(u'e');
    QString digits = scientific.left(e).remove(u'.');
    int exponent = scientific.mid(e + 1).toInt();
    // Digits kept: those before the point (exponent + 1) and the decimals.
    const int kept = exponent + 1 + decimals;
    if (kept < 0)
        return decimals > 0 ? u"0."_s + QString(decimals, u'0') : u"0"_s;
    if (kept < digits.size()) {
        const bool up = digits[kept] >= u'5';
        digits.truncate(kept);
        if (up) {
            qsizetype i = digits.size() - 1;
            for (; i >= 0 && digits[i] == u'9'; --i)
                digits[i] = u'0';
            if (i >= 0) {
                digits[i] = QChar(digits[i].unicode() + 1);
            } else {
                digits.prepend(u'1');
                ++exponent;
            }
        }
    }
    // Placed around the point: zeros before a small value, after a large one.
    const int integerDigits = exponent + 1;
    if (integerDigits <= 0)
        digits.prepend(QString(-integerDigits + 1, u'0'));
    const int point = std::max(integerDigits, 1);
    const int needed = point + decimals;
    if (digits.size() < needed)
        digits.append(QString(needed - digits.size(), u'0'));
    digits.truncate(needed);
    return decimals > 0 ? digits.left(point) + u'.' + digits.mid(point) : digits;
}

} // namespace

QString number(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    QString text;
    if (decimals >= 0) {
        text = fixed(std::fabs(value), std::min(decimals, 30));
        const bool zero
            = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u'0' || c == u'.'; });
        if (value < 0 && !zero)
            text.prepend(u'-');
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

QString serialDate(double serial, bool base1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) // up to 31.12.9999
        return QString();
    const qint64 day = qint64(std::floor(serial));
    if (base1904)
        return date(QDate(1904, 1, 1).addDays(day));
    // Excel took Lotus 1-2-3's leap day of 1900 over: before it, its
    // serials are one day later than the calendar's.
    if (day == 0)
        return u"00.01.1900"_s;
    if (day == 60)
        return u"29.02.1900"_s;
    return date(QDate(1899, 12, day < 60 ? 31 : 30).addDays(day));
}

QString cleanText(const QString &text)
{
    QString result;
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (changed)
                result += QStringView(text).sliced(i, 2);
            ++i;
            continue;
        }
        const bool keep
            = c == u'\n' || c == u'\r' || (c.category() != QChar::Other_Control && !c.isSurrogate());
        if (keep && c != u'\t') {
            if (changed)
                result += c;
            continue;
        }
        // The first character to change: copy what came before it.
        if (!changed) {
            result = text.left(i);
            changed = true;
        }
        if (c == u'\t')
            result += u' ';
    }
    return changed ? result : text;
}

} // namespace SheetValue
