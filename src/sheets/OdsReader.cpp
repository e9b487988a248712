// SPDX-License-Identifier: GPL-3.0-or-later
#include "OdsReader.h"

#include "SheetGrid.h"
#include "SheetValue.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDate>
#include <QXmlStreamReader>

#include <algorithm>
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

// The text a cell shows, from its typed value where it has one.
QString cellText(const QXmlStreamAttributes &attributes, const QString &shown)
{
    const QStringView type = attributeValue(attributes, OfficeNs, u"value-type");
    bool ok = false;
    if (type == u"float" || type == u"currency") {
        const double value = attributeValue(attributes, OfficeNs, u"value").toDouble(&ok);
        return ok ? SheetValue::number(value) : shown;
    }
    if (type == u"percentage") {
        const double value = attributeValue(attributes, OfficeNs, u"value").toDouble(&ok);
        return ok ? SheetValue::percent(value) : shown;
    }
    if (type == u"date") {
        const QDate date
            = QDate::fromString(attributeValue(attributes, OfficeNs, u"date-value").left(10), Qt::ISODate);
        return date.isValid() ? SheetValue::date(date) : shown;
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
        if (name == u"table") {
            const QString tableName = attributeValue(attributes, TableNs, u"name").toString();
            names->append(tableName);
            if (rows && !found
                && (sheetName.isEmpty() || tableName.compare(sheetName, Qt::CaseInsensitive) == 0)) {
                found = true;
                reading = true;
            }
        } else if (!reading) {
            continue;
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
            const QString text = cellText(attributes, shown);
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
