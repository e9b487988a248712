// SPDX-License-Identifier: GPL-3.0-or-later
#include "OdsReader.h"

#include "OdsStyles.h"
#include "SheetGrid.h"
#include "SheetValue.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDate>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OdsReader", text);
}

QString damaged()
{
    return tr("Файл таблицы .ods повреждён или неполон. Откройте его в программе электронных таблиц, "
              "сохраните заново и попробуйте снова.");
}

constexpr QStringView OfficeNs = u"urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr QStringView TableNs = u"urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr QStringView TextNs = u"urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// An attribute by namespace and local name; Qt 6.4 wants QStrings for that.
QStringView attributeValue(const QXmlStreamAttributes &attributes, QStringView ns, QStringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == name && attribute.namespaceUri() == ns)
            return attribute.value();
    }
    return {};
}

// A count attribute (repeats, spans), at least 1 and at most limit: counts
// past the sheet's size say no more than the size itself.
int repeatCount(const QXmlStreamAttributes &attributes, QStringView ns, QStringView name, int limit)
{
    bool ok = false;
    const qlonglong count = attributeValue(attributes, ns, name).toLongLong(&ok);
    if (!ok)
        return attributeValue(attributes, ns, name).toULongLong(&ok) > 0 && ok ? limit : 1;
    return int(std::clamp<qlonglong>(count, 1, limit));
}

// The text of a cell's paragraphs: spaces (<text:s text:c="n"/>), tabs and
// line breaks as written, spans and links by their text, notes left out.
// The reader stands on the cell's start; it ends on its end. False, with the
// reader left inside the cell, when the text would pass limit characters;
// counts of spaces are checked before they are spread out.
bool readCellText(QXmlStreamReader &xml, qsizetype limit, QString *cellText)
{
    QString &text = *cellText;
    text.clear();
    int paragraphs = 0;
    int skipped = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement()) {
            const QStringView name = xml.name();
            if (name == u"table-cell" || name == u"covered-table-cell")
                break;
            if (name == u"annotation")
                --skipped;
            continue;
        }
        if (xml.isCharacters() && skipped == 0 && paragraphs > 0) {
            if (xml.text().size() > limit - text.size())
                return false;
            text += xml.text();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"annotation") {
            ++skipped;
        } else if (skipped > 0) {
            continue;
        } else if (name == u"p" || name == u"h") {
            if (paragraphs++ > 0)
                text += u'\n';
        } else if (name == u"s") {
            const int spaces = repeatCount(xml.attributes(), TextNs, u"c", std::numeric_limits<int>::max());
            if (spaces > limit - text.size())
                return false;
            text += QString(spaces, u' ');
        } else if (name == u"tab") {
            text += u'\t';
        } else if (name == u"line-break") {
            text += u'\n';
        }
        if (text.size() > limit)
            return false;
    }
    return true;
}

// An ISO 8601 duration of a time cell (PT10H10M10S, -PT1H, P1DT2H) in
// milliseconds; false when it is none.
bool durationMilliseconds(QStringView text, double *milliseconds)
{
    static const QRegularExpression duration(
        u"^(-)?P(?:(\\d+)D)?(?:T(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+(?:[.,]\\d*)?)S)?)?$"_s);
    const QRegularExpressionMatch match = duration.match(text.trimmed().toString());
    if (!match.hasMatch())
        return false;
    // Parts beyond any sheet's range make no sense; they stay within 64 bits.
    const double total = match.capturedView(2).toDouble() * 86400 + match.capturedView(3).toDouble() * 3600
        + match.capturedView(4).toDouble() * 60
        + match.capturedView(5).toString().replace(u',', u'.').toDouble();
    if (!std::isfinite(total) || total > 1e15)
        return false;
    *milliseconds = total * 1000 * (match.capturedLength(1) > 0 ? -1 : 1);
    return true;
}

// The text a cell shows, from its typed value and its number style where
// it has them. The paragraph text the office wrote is a last resort only:
// it is in the locale of whoever saved the file (83,858 or 83 858) and
// fitted to the column's width (7,92E+10 for a phone number).
QString cellText(const QXmlStreamAttributes &attributes, const QString &shown, const CellFormat *format)
{
    const QStringView type = attributeValue(attributes, OfficeNs, u"value-type");
    bool ok = false;
    if (type == u"float" || type == u"currency" || type == u"percentage") {
        const double value = attributeValue(attributes, OfficeNs, u"value").toDouble(&ok);
        if (!ok)
            return shown;
        if (format && !format->fallback().isDateOrTime())
            return format->number(value);
        return type == u"percentage" ? SheetValue::percent(value) : SheetValue::number(value);
    }
    if (type == u"date") {
        const QStringView value = attributeValue(attributes, OfficeNs, u"date-value");
        const QDate date = QDate::fromString(value.left(10).toString(), Qt::ISODate);
        if (!date.isValid())
            return shown;
        if (!format || !format->fallback().isDateOrTime())
            return SheetValue::date(date);
        QTime time(0, 0);
        if (value.size() > 11 && value[10] == u'T') {
            time = QTime::fromString(value.sliced(11).left(12).toString(), Qt::ISODateWithMs);
            if (!time.isValid())
                time = QTime(0, 0);
        }
        // Rounded within its day: a date is not moved by its time.
        const qint64 milliseconds = std::min<qint64>(
            format->fallback().shownMilliseconds(time.msecsSinceStartOfDay()), 86400000 - 1);
        return format->fallback().dateTime(SheetValue::date(date), milliseconds, milliseconds);
    }
    if (type == u"time") {
        double milliseconds = 0;
        if (!durationMilliseconds(attributeValue(attributes, OfficeNs, u"time-value"), &milliseconds)
            || milliseconds < 0)
            return shown;
        NumberFormat clock;
        clock.kind = NumberFormat::Kind::Time;
        clock.seconds = true;
        if (format && format->fallback().isDateOrTime()) {
            clock.seconds = format->fallback().seconds;
            clock.elapsed = format->fallback().elapsed;
            clock.secondDecimals = format->fallback().secondDecimals;
        }
        const qint64 total = clock.shownMilliseconds(milliseconds);
        return clock.dateTime(QString(), total % 86400000, total);
    }
    if (type == u"boolean") {
        const QStringView value = attributeValue(attributes, OfficeNs, u"boolean-value");
        return value.isEmpty() ? shown : SheetValue::boolean(value == u"true");
    }
    return shown.isEmpty() ? attributeValue(attributes, OfficeNs, u"string-value").toString() : shown;
}

} // namespace

bool OdsReader::isSpreadsheet(const ZipArchive &zip)
{
    QByteArray mimeType;
    return zip.read(u"mimetype"_s, &mimeType)
        && mimeType.trimmed() == "application/vnd.oasis.opendocument.spreadsheet";
}

OdsReader::OdsReader(const ZipArchive &zip)
    : m_zip(zip)
{ }

bool OdsReader::readSheetNames(QStringList *names, QString *error)
{
    return read(QString(), names, nullptr, nullptr, error);
}

bool OdsReader::readSheet(
    const QString &sheetName, QList<QStringList> *rows, QString *error, QList<int> *numbers)
{
    QStringList names;
    return read(sheetName, &names, rows, numbers, error);
}

// One pass over content.xml: the sheet names, and the cells of the chosen
// sheet (rows == nullptr: names only).
bool OdsReader::read(const QString &sheetName, QStringList *names, QList<QStringList> *rows,
    QList<int> *numbers, QString *error)
{
    QByteArray content;
    bool tooLarge = false;
    if (!m_zip.read(u"content.xml"_s, &content, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    // Common styles (those named in the office's style list) are in
    // styles.xml; a cell's own automatic styles come first in content.xml.
    OdsStyles styles;
    QByteArray common;
    if (rows && m_zip.contains(u"styles.xml"_s)) {
        if (!m_zip.read(u"styles.xml"_s, &common, &tooLarge)) {
            *error = tooLarge ? SheetLimits::tooLarge() : damaged();
            return false;
        }
        QXmlStreamReader xml(common);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"styles"
                && xml.namespaceUri() == OfficeNs)
                styles.read(xml);
        }
        if (xml.hasError()) {
            *error = damaged();
            return false;
        }
    }
    // The default cell style of each run of columns, by its first column.
    QMap<int, QString> columnStyles;
    int columns = 0;
    SheetGrid grid(m_zip.limits());
    bool found = false;
    bool reading = false;
    int row = -1;
    int column = 0;
    int rowRepeat = 1;
    // Cells of the current row before it is known how often it repeats.
    QList<std::pair<int, QString>> rowCells;
    // Their characters, held once however often a text repeats; counted
    // against the grid's limit before the row reaches it.
    qsizetype rowCharacters = 0;
    QList<std::array<int, 4>> rowMerges;
    auto endRow = [&]() -> bool {
        // A repeated row with content is written once per repetition; empty
        // ones (often a million, up to the sheet's end) only move the count.
        const int times = rowCells.isEmpty() ? 0 : std::min(rowRepeat, SheetGrid::MaxRows - row);
        for (int i = 0; i < times; ++i) {
            for (const auto &[at, text] : std::as_const(rowCells)) {
                if (!grid.setCell(row + i, at, text))
                    return false;
            }
        }
        for (const auto &merge : std::as_const(rowMerges))
            grid.merge(row, merge[0], row + merge[1] - 1, merge[0] + merge[2] - 1);
        row += rowRepeat - 1;
        rowCells.clear();
        rowCharacters = 0;
        rowMerges.clear();
        return true;
    };

    QXmlStreamReader xml(content);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (reading && xml.name() == u"table")
                reading = false;
            else if (reading && xml.name() == u"table-row" && !endRow())
                break;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (name == u"automatic-styles" && xml.namespaceUri() == OfficeNs) {
            if (rows)
                styles.read(xml);
        } else if (name == u"table") {
            const QString tableName = attributeValue(attributes, TableNs, u"name").toString();
            names->append(tableName);
            // Without a name, the first sheet the office shows: hidden ones are left out.
            const bool chosen = sheetName.isEmpty()
                ? !styles.isHiddenTable(attributeValue(attributes, TableNs, u"style-name").toString())
                : tableName.compare(sheetName, Qt::CaseInsensitive) == 0;
            if (rows && !found && chosen) {
                found = true;
                reading = true;
            }
        } else if (!reading) {
            continue;
        } else if (name == u"table-column") {
            const int repeat
                = repeatCount(attributes, TableNs, u"number-columns-repeated", SheetGrid::MaxColumns);
            if (columns < SheetGrid::MaxColumns) {
                columnStyles.insert(
                    columns, attributeValue(attributes, TableNs, u"default-cell-style-name").toString());
                columns = std::min(columns + repeat, SheetGrid::MaxColumns);
                columnStyles.insert(columns, QString());
            }
        } else if (name == u"table-row") {
            row += 1;
            column = 0;
            rowRepeat = repeatCount(attributes, TableNs, u"number-rows-repeated", SheetGrid::MaxRows);
            if (row >= SheetGrid::MaxRows)
                break;
        } else if (name == u"table-cell" || name == u"covered-table-cell") {
            const int repeat
                = repeatCount(attributes, TableNs, u"number-columns-repeated", SheetGrid::MaxColumns);
            QString shown;
            if (!readCellText(xml, grid.charactersLeft() - rowCharacters, &shown)) {
                *error = SheetLimits::tooLarge();
                return false;
            }
            // The cell's own style, or its column's.
            QString style = attributeValue(attributes, TableNs, u"style-name").toString();
            if (style.isEmpty()) {
                const auto run = columnStyles.upperBound(column);
                if (run != columnStyles.cbegin())
                    style = std::prev(run).value();
            }
            const QString text = cellText(attributes, shown, styles.cellFormat(style));
            if (!text.isEmpty()) {
                rowCharacters += text.size();
                for (int i = 0; i < repeat && column + i < SheetGrid::MaxColumns; ++i)
                    rowCells.append({ column + i, text });
            }
            const int across
                = repeatCount(attributes, TableNs, u"number-columns-spanned", SheetGrid::MaxColumns);
            const int down = repeatCount(attributes, TableNs, u"number-rows-spanned", SheetGrid::MaxRows);
            if (name == u"table-cell" && (across > 1 || down > 1))
                rowMerges.append({ column, down, across, 0 });
            column = std::min(column + repeat, SheetGrid::MaxColumns);
        }
    }
    if (grid.full()) {
        *error = SheetLimits::tooLarge();
        return false;
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    if (rows && !found) {
        QStringList quoted;
        for (const QString &each : std::as_const(*names))
            quoted.append(u"«"_s + each + u"»"_s);
        *error = sheetName.isEmpty()
            ? tr("В книге нет ни одного листа. Сохраните таблицу заново и попробуйте снова.")
            : tr("В книге нет листа «%1». Её листы: %2.").arg(sheetName, quoted.join(u", "_s));
        return false;
    }
    if (rows && !grid.rows(rows, numbers)) {
        *error = SheetLimits::tooLarge();
        return false;
    }
    return true;
}
