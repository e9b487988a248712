// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberFormat.h"

#include "SheetValue.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A Russian sheet groups thousands with a no-break space.
constexpr QChar GroupSeparator = QChar(0x00A0);

// The integer digits with the format's text among them, or grouped.
QString integerPart(QString digits, const NumberFormat &format)
{
    // A format without a required integer digit drops the lone nought, so 0.5 shows as ",5".
    if (digits == u"0"_s && format.minIntegerDigits == 0)
        digits.clear();
    // Three required digits turn "7" into "007"; the cap keeps a very long format code from
    // padding past 64 digits.
    if (digits.size() < format.minIntegerDigits)
        digits.prepend(QString(std::min(format.minIntegerDigits, 64) - digits.size(), u'0'));
    if (!format.embedded.isEmpty()) {
        // From the right: each text's place counts only digits after it,
        // and the texts placed so far all lie further right.
        QString result = digits;
        // The keys must come in ascending order. With "-" at 2 and 4, "1234567" becomes "12345-67"
        // and then "123-45-67". A number with fewer digits than the key gets the text at its
        // front.
        for (auto it = format.embedded.cbegin(); it != format.embedded.cend(); ++it)
            result.insert(digits.size() - std::min<qsizetype>(it.key(), digits.size()), it.value());
        return result;
    }
    if (format.grouping) {
        // Going from the right keeps the places still to come valid: "1234567" is split at 4 and
        // then at 1, and "123" not at all.
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, GroupSeparator);
    }
    return digits;
}

} // namespace

// The digits are built from the magnitude alone and the sign is added at the end, so rounding and
// padding never have to deal with a minus.
QString NumberFormat::number(double value, bool absolute) const
{
    if (!std::isfinite(value))
        return QString();
    if (kind == Kind::Literal)
        return (prefix + suffix).trimmed();
    double scaled = value * factor;
    // The chosen section's text carries the sign: -5 in a section with brackets shows as "(5)",
    // not "-(5)".
    if (absolute)
        scaled = std::fabs(scaled);
    const double magnitude = std::fabs(scaled);
    QString digits;
    if (kind == Kind::Scientific) {
        QString text = decimals >= 0 ? QString::number(magnitude, 'e', std::min(decimals, 30))
                                     : QLocale::c().toString(magnitude, 'e', QLocale::FloatingPointShortest);
        // 12345 with two decimals and two exponent digits starts as "1.23e+04"; the exponent is
        // read as 4, padded again to "04", and the result is "1,23E+04".
        const qsizetype e = text.indexOf(u'e');
        const int exponent = text.mid(e + 1).toInt();
        QString power = QString::number(std::abs(exponent));
        if (power.size() < exponentDigits)
            power.prepend(QString(std::min(exponentDigits, 10) - power.size(), u'0'));
        digits = text.left(e).replace(u'.', u',') + (exponent < 0 ? u"E-"_s : u"E+"_s) + power;
    } else {
        const bool fixedDigits = kind == Kind::Number && decimals >= 0;
        QString text = SheetValue::number(magnitude, fixedDigits ? decimals : -1);
        QString fraction;
        const qsizetype comma = text.indexOf(u',');
        if (comma >= 0) {
            fraction = text.mid(comma + 1);
            text.truncate(comma);
        }
        // With three decimals and at least one kept, "2,500" becomes "2,5" and "2,000" becomes
        // "2,0". With none required, the comma goes along with the last nought.
        if (fixedDigits && minDecimals >= 0) {
            while (fraction.size() > minDecimals && fraction.endsWith(u'0'))
                fraction.chop(1);
        }
        digits = integerPart(text, *this) + (fraction.isEmpty() ? QString() : u',' + fraction);
    }
    // No minus before a value that shows as nought.
    const bool nought
        = std::none_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit() && c != u'0'; });
    // -0.001 with two decimals gives "0,00" and so loses its minus.
    const bool negative = scaled < 0 && !(kind == Kind::Scientific ? magnitude == 0 : nought);
    // Padding at the ends (an accounting format's "_-") is no part of the value.
    return ((negative ? u"-"_s : QString()) + prefix + digits + suffix).trimmed();
}

// dateTime() cuts off what it does not show, so rounding has to happen before it: without decimals
// 59,700 ms becomes 60,000 and carries into the next minute.
qint64 NumberFormat::shownMilliseconds(double milliseconds) const
{
    const int decimals = seconds ? std::clamp(secondDecimals, 0, 3) : 0;
    const qint64 unit = decimals == 0 ? 1000 : decimals == 1 ? 100 : decimals == 2 ? 10 : 1;
    return std::llround(milliseconds / double(unit)) * unit;
}

QString NumberFormat::dateTime(const QString &day, qint64 millisecondsOfDay, qint64 total) const
{
    if (kind == Kind::Date || !isDateOrTime())
        return day;
    const qint64 shown = (elapsed ? total : millisecondsOfDay) / 1000;
    // Elapsed time keeps counting past a day, so 90,000,000 ms shows as 25:00; a time of day
    // rounded up to 24 hours wraps to 00:00.
    const qint64 hours = elapsed ? shown / 3600 : (shown / 3600) % 24;
    QString time = u"%1:%2"_s.arg(hours, 2, 10, QChar(u'0')).arg(shown / 60 % 60, 2, 10, QChar(u'0'));
    if (seconds) {
        time += u":%1"_s.arg(shown % 60, 2, 10, QChar(u'0'));
        const int decimals = std::clamp(secondDecimals, 0, 3);
        // The milliseconds are padded to three digits before the cut, so 45 ms with two decimals
        // shows as ",04".
        if (decimals > 0)
            time += u',' + u"%1"_s.arg(millisecondsOfDay % 1000, 3, 10, QChar(u'0')).left(decimals);
    }
    if (kind == Kind::Time)
        return time;
    return day.isEmpty() ? QString() : day + u' ' + time;
}
