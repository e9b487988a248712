// SPDX-License-Identifier: GPL-3.0-or-later
#include "OdsStyles.h"

#include <QXmlStreamReader>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Gathers number styles, cell styles and hidden table styles from a styles section, then works out
// which format a cell style leads to. read passes each style to readNumberStyle or readStyle,
// which store it by name; cellFormat later joins the two hashes, going from a cell style through
// its parents to a number style and its mapped sections. Several sections may be read in turn, and
// a number or cell style read later replaces an earlier one of the same name. Reading has to be
// finished before cellFormat is called, because its cached answers are not worked out again.
constexpr QStringView NumberNs = u"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
constexpr QStringView StyleNs = u"urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr QStringView TableNs = u"urn:oasis:names:tc:opendocument:xmlns:table:1.0";

// A missing attribute gives a null view, which becomes an empty string and fails number
// conversion, so callers treat missing and empty alike.
QStringView attributeValue(const QXmlStreamAttributes &attributes, QStringView ns, QStringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == name && attribute.namespaceUri() == ns)
            return attribute.value();
    }
    return {};
}

// A count attribute of a number style, within what a spreadsheet can show.
int countAttribute(const QXmlStreamAttributes &attributes, QStringView name, int absent)
{
    bool ok = false;
    const int count = attributeValue(attributes, NumberNs, name).toInt(&ok);
    // 40 becomes 30 and -2 becomes 0; a missing or non-numeric count gives absent, which is not
    // clamped and so can be -1.
    return ok ? std::clamp(count, 0, 30) : absent;
}

} // namespace

void OdsStyles::read(QXmlStreamReader &xml)
{
    const QString section = xml.name().toString();
    int depth = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement()) {
            // Depth counts the open elements below the section: a child's start raises it to 1 and
            // its end lowers it again, so only the section's own end tag meets 0.
            if (depth-- == 0 && xml.name() == section)
                return;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        ++depth;
        if (xml.namespaceUri() == NumberNs && xml.name().endsWith(u"-style")) {
            readNumberStyle(xml);
            // The call has consumed the style's end tag, so the level counted for its start is
            // taken back here.
            --depth;
        } else if (xml.namespaceUri() == StyleNs && xml.name() == u"style") {
            readStyle(xml);
            --depth;
        }
    }
}

// A style:style: a cell style's number style and parent, a table style's display.
void OdsStyles::readStyle(QXmlStreamReader &xml)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString name = attributeValue(attributes, StyleNs, u"name").toString();
    const QStringView family = attributeValue(attributes, StyleNs, u"family");
    if (family == u"table-cell") {
        m_cellStyles.insert(name,
            { attributeValue(attributes, StyleNs, u"data-style-name").toString(),
                attributeValue(attributes, StyleNs, u"parent-style-name").toString() });
    }
    // Runs to the style's end tag for every family, even one that stores nothing, because read
    // relies on that tag being consumed.
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement() && xml.name() == u"style" && xml.namespaceUri() == StyleNs)
            return;
        if (family == u"table" && xml.isStartElement() && xml.name() == u"table-properties"
            && attributeValue(xml.attributes(), TableNs, u"display") == u"false")
            m_hiddenTables.insert(name);
    }
}

// A number:*-style: its parts in order, as the number's format.
void OdsStyles::readNumberStyle(QXmlStreamReader &xml)
{
    const QString element = xml.name().toString();
    const QXmlStreamAttributes styleAttributes = xml.attributes();
    const QString name = attributeValue(styleAttributes, StyleNs, u"name").toString();
    NumberStyle style;
    NumberFormat &format = style.format;
    bool digits = false; // the number's place: text before it is a prefix
    bool date = false, time = false;
    if (element == u"percentage-style")
        format.factor = 100;
    // Set before any part is seen, so a time style stays a time even without hours, minutes or
    // seconds.
    if (element == u"time-style") {
        time = true;
        format.elapsed = attributeValue(styleAttributes, NumberNs, u"truncate-on-overflow") == u"false";
    }
    auto addText = [&](const QString &text) {
        if (digits)
            format.suffix += text;
        else
            format.prefix += text;
    };
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement() && xml.name() == element && xml.namespaceUri() == NumberNs)
            break;
        if (!xml.isStartElement())
            continue;
        const QStringView part = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.namespaceUri() == StyleNs && part == u"map") {
            CellFormat::Condition condition;
            if (CellFormat::parseCondition(attributeValue(attributes, StyleNs, u"condition"), &condition)) {
                // Only the target's name is kept; cellFormat looks it up, so the target may be
                // read before or after this style.
                style.maps.append(
                    { condition, attributeValue(attributes, StyleNs, u"apply-style-name").toString() });
            }
            continue;
        }
        if (xml.namespaceUri() != NumberNs)
            continue;
        if (part == u"number") {
            digits = true;
            format.kind = NumberFormat::Kind::Number;
            format.decimals = countAttribute(attributes, u"decimal-places", -1);
            format.minDecimals = countAttribute(attributes, u"min-decimal-places", -1);
            format.minIntegerDigits = countAttribute(attributes, u"min-integer-digits", 1);
            format.grouping = attributeValue(attributes, NumberNs, u"grouping") == u"true";
            bool ok = false;
            const double factor = attributeValue(attributes, NumberNs, u"display-factor").toDouble(&ok);
            // A display factor of 1000 turns 1 into 0.001. Zero and negative factors are ignored,
            // which also rules out a division by zero.
            if (ok && factor > 0)
                format.factor /= factor;
        } else if (part == u"embedded-text") {
            const int position = countAttribute(attributes, u"position", 0);
            // Texts given for the same position are joined in document order.
            format.embedded[position] += xml.readElementText();
        } else if (part == u"scientific-number") {
            digits = true;
            format.kind = NumberFormat::Kind::Scientific;
            format.decimals = countAttribute(attributes, u"decimal-places", -1);
            format.exponentDigits = std::max(1, countAttribute(attributes, u"min-exponent-digits", 2));
        } else if (part == u"fraction") {
            // The kind stays General, but setting digits sends later text to the suffix and keeps
            // the style from becoming Literal.
            digits = true; // shown as decimals
        } else if (part == u"text" || part == u"currency-symbol") {
            addText(xml.readElementText());
        } else if (part == u"day" || part == u"month" || part == u"year" || part == u"day-of-week"
            || part == u"era" || part == u"quarter" || part == u"week-of-year") {
            date = true;
        } else if (part == u"hours" || part == u"minutes" || part == u"seconds" || part == u"am-pm") {
            time = true;
            if (part == u"seconds") {
                format.seconds = true;
                format.secondDecimals = std::min(countAttribute(attributes, u"decimal-places", 0), 3);
            }
        }
    }
    if (date || time) {
        // Dates and times read as the program writes them whatever the pattern.
        const NumberFormat moment = format;
        // Starting afresh drops the separators addText collected: day, ".", month would otherwise
        // leave "." as a prefix. The maps belong to style, not format, and survive.
        format = NumberFormat();
        format.kind = date && time ? NumberFormat::Kind::DateTime
            : date                 ? NumberFormat::Kind::Date
                                   : NumberFormat::Kind::Time;
        format.seconds = moment.seconds;
        format.elapsed = moment.elapsed;
        format.secondDecimals = moment.secondDecimals;
    } else if (!digits && element != u"boolean-style" && element != u"text-style") {
        format.kind = NumberFormat::Kind::Literal; // a style of text alone
    }
    // No entry ever has an empty name, so in cellFormat an empty data style finds nothing.
    if (!name.isEmpty())
        m_numberStyles.insert(name, style);
}

const CellFormat *OdsStyles::cellFormat(const QString &cellStyle)
{
    if (cellStyle.isEmpty())
        return nullptr;
    auto found = m_resolved.constFind(cellStyle);
    if (found == m_resolved.cend()) {
        // The number style of the style or its nearest parent that has one;
        // a chain of parents is followed only so far, in case it loops.
        QString dataStyle;
        QString name = cellStyle;
        // The nearest style wins: if A names no number style but its parent B does, B's is used.
        // Two styles that are each other's parent end after 16 steps with none.
        for (int depth = 0; depth < 16 && dataStyle.isEmpty() && m_cellStyles.contains(name); ++depth) {
            const CellStyle &style = m_cellStyles[name];
            dataStyle = style.dataStyle;
            name = style.parent;
        }
        std::optional<CellFormat> format;
        const auto numberStyle = m_numberStyles.constFind(dataStyle);
        if (numberStyle != m_numberStyles.cend()) {
            format = CellFormat(numberStyle->format);
            // Maps are followed one level only: a mapped style gives its format, not its own maps,
            // and a map to an unknown name is skipped.
            for (const auto &[condition, mapped] : numberStyle->maps) {
                const auto section = m_numberStyles.constFind(mapped);
                if (section != m_numberStyles.cend())
                    format->addSection(condition, section->format);
            }
        }
        found = m_resolved.insert(cellStyle, format);
    }
    // The pointer leads into m_resolved, where a later call may insert and move entries, so it
    // should be used before the next lookup.
    return found->has_value() ? &found->value() : nullptr;
}
