// SPDX-License-Identifier: GPL-3.0-or-later
#include "CellFormat.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The codes of Excel's built-in formats, which a workbook names by number
// only; the dates follow the program's own dd.MM.yyyy anyway.
QString builtInCode(int id)
{
    switch (id) {
    case 1:
        return u"0"_s;
    case 2:
        return u"0.00"_s;
    case 3:
        return u"#,##0"_s;
    case 4:
        return u"#,##0.00"_s;
    case 9:
        return u"0%"_s;
    case 10:
        return u"0.00%"_s;
    case 11:
        return u"0.00E+00"_s;
    case 18:
    case 20:
        return u"h:mm"_s;
    case 19:
    case 21:
        return u"h:mm:ss"_s;
    case 22:
        return u"d.m.yyyy h:mm"_s;
    case 37:
        return u"#,##0 ;(#,##0)"_s;
    case 38:
        return u"#,##0 ;[Red](#,##0)"_s;
    case 39:
        return u"#,##0.00;(#,##0.00)"_s;
    case 40:
        return u"#,##0.00;[Red](#,##0.00)"_s;
    case 45:
        return u"mm:ss"_s;
    case 46:
        return u"[h]:mm:ss"_s;
    case 47:
        return u"mm:ss.0"_s;
    case 48:
        return u"##0.0E+0"_s;
    default:
        break;
    }
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return u"d.m.yyyy"_s;
    return QString(); // General, fractions, text
}

bool isPlaceholder(QChar c)
{
    return c == u'0' || c == u'#' || c == u'?';
}

// The sections of a code split at the semicolons outside quotes, brackets
// and escapes.
QList<QStringView> splitSections(QStringView code)
{
    QList<QStringView> sections;
    qsizetype start = 0;
    bool quoted = false;
    bool bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
        } else if (bracket) {
            bracket = c != u']';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            bracket = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u';') {
            sections.append(code.sliced(start, i - start));
            start = i + 1;
        }
    }
    sections.append(code.sliced(start));
    return sections;
}

// One section of an .xlsx format code. condition is set when the section
// starts with one ([<100]); text when it is the section for text (@).
NumberFormat parseSection(
    QStringView section, CellFormat::Condition *condition, bool *hasCondition, bool *text)
{
    NumberFormat format;
    format.kind = NumberFormat::Kind::Number;
    format.decimals = 0;
    format.minIntegerDigits = 0;
    *hasCondition = false;
    *text = false;
    bool date = false, time = false, month = false, general = false, fraction = false, scientific = false;
    int integerPlaceholders = 0; // before the point
    int decimalPlaceholders = 0;
    int decimalZeros = 0;
    bool afterPoint = false;
    bool afterDigits = false; // some placeholder seen
    QList<std::pair<int, QString>> between; // text after this many integer placeholders
    QString literal; // text since the last placeholder
    auto flushLiteral = [&] {
        if (literal.isEmpty())
            return;
        if (!afterDigits)
            format.prefix += literal;
        else if (!afterPoint)
            between.append({ integerPlaceholders, literal });
        else
            format.suffix += literal;
        literal.clear();
    };

    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        const QChar lower = c.toLower();
        if (c == u'"') {
            const qsizetype end = section.indexOf(u'"', i + 1);
            literal += section.sliced(i + 1, (end < 0 ? section.size() : end) - i - 1);
            i = end < 0 ? section.size() : end;
        } else if (c == u'\\') {
            if (i + 1 < section.size())
                literal += section[++i];
        } else if (c == u'_' || c == u'*') {
            ++i; // padding as wide as the next character, a fill: no text of their own
        } else if (c == u'[') {
            const qsizetype end = section.indexOf(u']', i + 1);
            const QStringView inside = section.sliced(i + 1, (end < 0 ? section.size() : end) - i - 1);
            i = end < 0 ? section.size() : end;
            if (inside.startsWith(u'$')) {
                // [$€-407]: a currency symbol and its locale; [$-419]: the locale only.
                const qsizetype dash = inside.indexOf(u'-');
                literal += inside.sliced(1, (dash < 0 ? inside.size() : dash) - 1);
            } else if (!inside.isEmpty()
                && (inside[0].toLower() == u'h' || inside[0].toLower() == u'm'
                    || inside[0].toLower() == u's')) {
                format.elapsed = true;
                time = true;
                format.seconds = format.seconds || inside[0].toLower() == u's';
            } else if (CellFormat::parseCondition(inside, condition)) {
                *hasCondition = true;
            } // colours, [DBNum1] and the like change no text
        } else if (section.sliced(i).startsWith(u"general", Qt::CaseInsensitive)) {
            // What follows it is text after the number.
            flushLiteral();
            general = true;
            afterDigits = afterPoint = true;
            i += 6;
        } else if (section.sliced(i).startsWith(u"am/pm", Qt::CaseInsensitive)) {
            i += 4;
        } else if (section.sliced(i).startsWith(u"a/p", Qt::CaseInsensitive)) {
            i += 2;
        } else if (c == u'@') {
            *text = true;
        } else if (lower == u'y' || lower == u'd' || (lower == u'e' && !afterDigits)) {
            date = true; // "e" before any digit is a year of an era
        } else if (lower == u'h' || lower == u's') {
            time = true;
            format.seconds = format.seconds || lower == u's';
        } else if (lower == u'm') {
            month = true;
        } else if (lower == u'e' && i + 1 < section.size()
            && (section[i + 1] == u'+' || section[i + 1] == u'-')) {
            flushLiteral();
            scientific = true;
            ++i;
            format.exponentDigits = 0;
            while (i + 1 < section.size() && isPlaceholder(section[i + 1])) {
                ++format.exponentDigits;
                ++i;
            }
        } else if (isPlaceholder(c) && !scientific) {
            flushLiteral();
            afterDigits = true;
            if (afterPoint) {
                ++decimalPlaceholders;
                decimalZeros += c == u'0';
            } else {
                ++integerPlaceholders;
                format.minIntegerDigits += c == u'0';
            }
        } else if (c == u'.' && !afterPoint
            && (afterDigits || (i + 1 < section.size() && isPlaceholder(section[i + 1])))) {
            flushLiteral();
            afterPoint = true;
            afterDigits = true;
        } else if (c == u',' && afterDigits && !afterPoint) {
            // Between digits it groups thousands; after them it divides by a thousand.
            if (i + 1 < section.size() && isPlaceholder(section[i + 1]))
                format.grouping = true;
            else
                format.factor /= 1000;
        } else if (c == u'/' && afterDigits) {
            fraction = true;
        } else if (c == u'%') {
            format.factor *= 100;
            literal += c;
        } else {
            literal += c;
        }
    }
    flushLiteral();

    if (date || time || month) {
        NumberFormat moment;
        moment.seconds = format.seconds;
        moment.elapsed = format.elapsed;
        moment.secondDecimals = format.seconds ? std::min(decimalPlaceholders, 3) : 0; // ss.00
        if (date || (month && !time))
            moment.kind = time ? NumberFormat::Kind::DateTime : NumberFormat::Kind::Date;
        else
            moment.kind = NumberFormat::Kind::Time; // "m" beside hours or seconds is minutes
        return moment;
    }
    if (general || fraction) {
        // Fractions are shown as decimals.
        NumberFormat plain;
        plain.factor = format.factor;
        if (general) {
            plain.prefix = format.prefix;
            plain.suffix = format.suffix;
        }
        return plain;
    }
    if (!afterDigits && !scientific) {
        // A section of text alone ("-" for nought) shows that text.
        format.kind = NumberFormat::Kind::Literal;
        return format;
    }
    format.decimals = decimalPlaceholders;
    format.minDecimals = decimalZeros;
    // Text after the last digit of a whole number ("0 ₽") or of a mantissa
    // is no text among the digits.
    QString trailing;
    for (const auto &[after, text] : std::as_const(between)) {
        if (after == integerPlaceholders && (decimalPlaceholders == 0 || scientific))
            trailing += text;
        else if (integerPlaceholders - after <= 64) // no number has more digits
            format.embedded[integerPlaceholders - after] += text;
    }
    format.suffix.prepend(trailing);
    if (scientific) {
        format.kind = NumberFormat::Kind::Scientific;
        format.minDecimals = -1;
        format.embedded.clear();
        format.grouping = false;
    }
    return format;
}

} // namespace

bool CellFormat::Condition::holds(double value) const
{
    switch (compare) {
    case Less:
        return value < operand;
    case LessOrEqual:
        return value <= operand;
    case Greater:
        return value > operand;
    case GreaterOrEqual:
        return value >= operand;
    case Equal:
        return value == operand;
    case NotEqual:
        return value != operand;
    }
    return false;
}

void CellFormat::addSection(const Condition &condition, const NumberFormat &format)
{
    m_sections.append({ condition, format });
}

bool CellFormat::parseCondition(QStringView text, Condition *condition)
{
    text = text.trimmed();
    if (text.startsWith(u"value()"))
        text = text.sliced(7).trimmed();
    static constexpr std::pair<QStringView, Condition::Compare> Operators[]
        = { { u"<=", Condition::LessOrEqual }, { u">=", Condition::GreaterOrEqual },
              { u"<>", Condition::NotEqual }, { u"!=", Condition::NotEqual }, { u"<", Condition::Less },
              { u">", Condition::Greater }, { u"=", Condition::Equal } };
    for (const auto &[symbol, compare] : Operators) {
        if (!text.startsWith(symbol))
            continue;
        bool ok = false;
        const double operand = text.sliced(symbol.size()).trimmed().toDouble(&ok);
        if (!ok)
            return false;
        *condition = { compare, operand };
        return true;
    }
    return false;
}

CellFormat CellFormat::fromExcel(int id, const QString &code)
{
    // A code the workbook gives wins over the built-in one of that number.
    const QString source = code.isEmpty() ? builtInCode(id) : code;
    if (source.isEmpty())
        return CellFormat();

    // The text section (@) plays no part for numbers.
    QList<NumberFormat> sections;
    QList<std::pair<bool, Condition>> conditions;
    for (QStringView part : splitSections(source)) {
        Condition condition;
        bool hasCondition = false, text = false;
        const NumberFormat format = parseSection(part, &condition, &hasCondition, &text);
        if (text)
            continue;
        sections.append(format);
        conditions.append({ hasCondition, condition });
        if (sections.size() == 3)
            break;
    }
    if (sections.isEmpty())
        return CellFormat();
    if (sections.size() == 1)
        return CellFormat(sections[0]);
    // With conditions of their own ([<100]), sections are tried in order;
    // otherwise they are for positive (and nought), negative and nought values.
    CellFormat format(sections.last());
    const bool conditional = conditions[0].first;
    for (qsizetype i = 0; i + 1 < sections.size(); ++i) {
        Condition condition;
        if (conditional && conditions[i].first)
            condition = conditions[i].second;
        else if (i == 0)
            condition = { sections.size() == 2 ? Condition::GreaterOrEqual : Condition::Greater, 0 };
        else
            condition = { Condition::Less, 0 };
        format.addSection(condition, sections[i]);
    }
    return format;
}

const NumberFormat &CellFormat::sectionFor(double value, bool *absolute) const
{
    // Sections by sign (compared with nought) carry the sign in their text;
    // sections by other conditions ([>100]) show it as a single one does.
    *absolute = !m_sections.isEmpty()
        && std::all_of(m_sections.cbegin(), m_sections.cend(),
            [](const auto &section) { return section.first.operand == 0; });
    for (const auto &[condition, format] : m_sections) {
        if (condition.holds(value))
            return format;
    }
    return m_fallback;
}

QString CellFormat::number(double value) const
{
    bool absolute = false;
    const NumberFormat &format = sectionFor(value, &absolute);
    return format.number(value, absolute);
}
