// SPDX-License-Identifier: GPL-3.0-or-later
#include "XlsxReader.h"

#include "SheetGrid.h"
#include "SheetValue.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("XlsxReader", text);
}

QString damaged()
{
    return tr("Файл таблицы .xlsx повреждён или неполон. Откройте его в программе электронных таблиц, "
              "сохраните заново и попробуйте снова.");
}

// Texts in the workbook write control characters as _xHHHH_.
QString unescape(QString text)
{
    if (!text.contains(u"_x"_s))
        return text;
    static const QRegularExpression escaped(u"_x([0-9A-Fa-f]{4})_"_s);
    QString result;
    qsizetype last = 0;
    for (auto it = escaped.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).sliced(last, match.capturedStart() - last);
        result += QChar(char16_t(match.captured(1).toUShort(nullptr, 16)));
        last = match.capturedEnd();
    }
    result += QStringView(text).sliced(last);
    return result;
}

// The text of a string item: its <t> elements, runs included, phonetic hints
// (<rPh>) left out. The reader stands on the item's start; it ends on its end.
QString readStringItem(QXmlStreamReader &xml)
{
    QString text;
    const QString itemName = xml.name().toString();
    int phonetic = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh")
                ++phonetic;
            else if (xml.name() == u"t" && phonetic == 0)
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh")
                --phonetic;
            else if (xml.name() == itemName)
                break;
        }
    }
    return unescape(text);
}

// "AB12" → column 27 (from 0) and row 11; false when it is no cell reference.
bool parseReference(QStringView reference, int *row, int *column)
{
    qsizetype i = 0;
    int c = 0;
    while (i < reference.size() && reference[i].isLetter() && reference[i].unicode() < 128) {
        c = c * 26 + (reference[i].toUpper().unicode() - u'A' + 1);
        if (c > SheetGrid::MaxColumns)
            return false;
        ++i;
    }
    bool ok = false;
    const int r = reference.sliced(i).toInt(&ok);
    if (i == 0 || !ok || r < 1 || r > SheetGrid::MaxRows)
        return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

// A member path of a relationship's target, relative to xl/ unless absolute.
QString resolveTarget(const QString &target)
{
    QString path = target.startsWith(u'/') ? target.mid(1) : u"xl/"_s + target;
    QStringList parts;
    for (const QString &part : path.split(u'/')) {
        if (part == u".."_s) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!part.isEmpty() && part != u"."_s) {
            parts.append(part);
        }
    }
    return parts.join(u'/');
}

int decimalsOf(QStringView section)
{
    const qsizetype point = section.indexOf(u'.');
    if (point < 0)
        return 0;
    int decimals = 0;
    for (qsizetype i = point + 1; i < section.size() && (section[i] == u'0' || section[i] == u'#'); ++i)
        ++decimals;
    return decimals;
}

} // namespace

bool XlsxReader::isWorkbook(const ZipArchive &zip)
{
    return zip.contains(u"xl/workbook.xml"_s);
}

XlsxReader::XlsxReader(const ZipArchive &zip)
    : m_zip(zip)
{ }

bool XlsxReader::readSheetNames(QStringList *names, QString *error)
{
    if (!readWorkbook(error))
        return false;
    names->clear();
    for (const Sheet &sheet : std::as_const(m_sheets))
        names->append(sheet.name);
    return true;
}

bool XlsxReader::readSheet(
    const QString &sheetName, QList<QStringList> *rows, QString *error, QList<int> *numbers)
{
    if (!readWorkbook(error))
        return false;
    const Sheet *chosen = nullptr;
    for (const Sheet &sheet : std::as_const(m_sheets)) {
        if (sheetName.isEmpty() ? !sheet.hidden : sheet.name.compare(sheetName, Qt::CaseInsensitive) == 0) {
            chosen = &sheet;
            break;
        }
    }
    if (!chosen) {
        QStringList names;
        for (const Sheet &sheet : std::as_const(m_sheets))
            names.append(u"«"_s + sheet.name + u"»"_s);
        *error = sheetName.isEmpty()
            ? tr("В книге нет ни одного листа. Сохраните таблицу заново и попробуйте снова.")
            : tr("В книге нет листа «%1». Её листы: %2.").arg(sheetName, names.join(u", "_s));
        return false;
    }
    return readSharedStrings(error) && readStyles(error) && readCells(chosen->member, rows, numbers, error);
}

bool XlsxReader::readWorkbook(QString *error)
{
    if (m_workbookRead)
        return true;
    QByteArray workbook, relations;
    bool tooLarge = false;
    if (!m_zip.read(u"xl/workbook.xml"_s, &workbook, &tooLarge)
        || !m_zip.read(u"xl/_rels/workbook.xml.rels"_s, &relations, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    QHash<QString, QString> targets;
    QXmlStreamReader xml(relations);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship") {
            const QXmlStreamAttributes attributes = xml.attributes();
            targets.insert(attributes.value(u"Id"_s).toString(), attributes.value(u"Target"_s).toString());
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }

    xml.clear();
    xml.addData(workbook);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == u"workbookPr") {
            const QStringView base = attributes.value(u"date1904"_s);
            m_base1904 = base == u"1" || base == u"true";
        } else if (xml.name() == u"sheet") {
            // The relationship id is r:id; its namespace prefix may differ.
            QString id;
            for (const QXmlStreamAttribute &attribute : attributes) {
                if (attribute.name() == u"id")
                    id = attribute.value().toString();
            }
            const QStringView state = attributes.value(u"state"_s);
            if (targets.contains(id)) {
                m_sheets.append({ attributes.value(u"name"_s).toString(), resolveTarget(targets.value(id)),
                    state == u"hidden" || state == u"veryHidden" });
            }
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    m_workbookRead = true;
    return true;
}

bool XlsxReader::readSharedStrings(QString *error)
{
    QByteArray bytes;
    if (!m_zip.contains(u"xl/sharedStrings.xml"_s))
        return true; // a workbook with inline strings only
    bool tooLarge = false;
    if (!m_zip.read(u"xl/sharedStrings.xml"_s, &bytes, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    // No more strings than cells may be kept: each empty item costs memory too.
    const qsizetype limit = m_zip.limits().cells;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si") {
            if (m_sharedStrings.size() >= limit) {
                *error = SheetLimits::tooLarge();
                return false;
            }
            m_sharedStrings.append(readStringItem(xml));
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    return true;
}

bool XlsxReader::readStyles(QString *error)
{
    QByteArray bytes;
    if (!m_zip.contains(u"xl/styles.xml"_s))
        return true;
    bool tooLarge = false;
    if (!m_zip.read(u"xl/styles.xml"_s, &bytes, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    QHash<int, QString> codes;
    bool inCellFormats = false;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs")
            inCellFormats = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == u"numFmt") {
            codes.insert(
                attributes.value(u"numFmtId"_s).toInt(), attributes.value(u"formatCode"_s).toString());
        } else if (xml.name() == u"cellXfs") {
            inCellFormats = true;
        } else if (inCellFormats && xml.name() == u"xf") {
            if (m_cellFormats.size() >= m_zip.limits().cells) {
                *error = SheetLimits::tooLarge();
                return false;
            }
            const int id = attributes.value(u"numFmtId"_s).toInt();
            m_cellFormats.append(formatFor(id, codes.value(id)));
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    return true;
}

XlsxReader::Format XlsxReader::formatFor(int id, const QString &code)
{
    // Built-in formats, which the workbook names by number only.
    switch (id) {
    case 0:
    case 1:
    case 3:
    case 11:
    case 12:
    case 13:
    case 37:
    case 38:
    case 48:
    case 49:
        return {};
    case 2:
    case 4:
    case 39:
    case 40:
        return { Format::Fixed, 2 };
    case 9:
        return { Format::Percent, 0 };
    case 10:
        return { Format::Percent, 2 };
    case 18:
    case 19:
    case 20:
    case 21:
    case 45:
    case 46:
    case 47:
        return { Format::Time, -1 };
    default:
        break;
    }
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return { Format::Date, -1 };
    if (code.isEmpty())
        return {};

    // A custom code: its first section, without quoted text, escapes,
    // colours and locale tags, decides.
    QString section;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i; // the next character is literal or padding
        } else if (c == u'[') {
            ++bracket;
        } else if (c == u']') {
            bracket = std::max(0, bracket - 1);
        } else if (bracket == 0) {
            if (c == u';')
                break;
            section += c.toLower();
        }
    }
    if (section.contains(u'y') || section.contains(u'd'))
        return { Format::Date, -1 };
    if (section.contains(u'h') || section.contains(u's'))
        return { Format::Time, -1 };
    if (section.contains(u'm'))
        return { Format::Date, -1 };
    if (section.contains(u'%'))
        return { Format::Percent, decimalsOf(section) };
    if (section.contains(u'e') || section == u"general"_s || section == u"@"_s)
        return {};
    if (section.contains(u'0') || section.contains(u'#'))
        return { Format::Fixed, decimalsOf(section) };
    return {};
}

QString XlsxReader::cellText(
    const QString &type, int style, const QString &value, const QString &inlineText) const
{
    if (type == u"s"_s) {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        return ok ? m_sharedStrings.value(index) : QString();
    }
    if (type == u"inlineStr"_s)
        return inlineText;
    if (type == u"str"_s || type == u"e"_s)
        return unescape(value);
    if (type == u"b"_s)
        return value.trimmed().isEmpty() ? QString() : SheetValue::boolean(value.trimmed() == u"1"_s);
    if (type == u"d"_s) {
        // An ISO 8601 date, with or without a time.
        return SheetValue::date(QDate::fromString(value.trimmed().left(10), Qt::ISODate));
    }
    // A number.
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    if (!ok)
        return value.trimmed();
    const Format format = m_cellFormats.value(style);
    switch (format.kind) {
    case Format::Date:
        return SheetValue::date(SheetValue::dateFromSerial(number, m_base1904));
    case Format::Time: {
        if (!std::isfinite(number))
            return QString();
        const double fraction = number - std::floor(number);
        return QTime(0, 0).addSecs(int(std::lround(fraction * 86400) % 86400)).toString(u"HH:mm"_s);
    }
    case Format::Percent:
        return SheetValue::percent(number, format.decimals);
    case Format::Fixed:
        return SheetValue::number(number, format.decimals);
    case Format::General:
        break;
    }
    return SheetValue::number(number);
}

bool XlsxReader::readCells(
    const QString &member, QList<QStringList> *rows, QList<int> *numbers, QString *error)
{
    QByteArray bytes;
    bool tooLarge = false;
    if (!m_zip.read(member, &bytes, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    SheetGrid grid(m_zip.limits());
    QXmlStreamReader xml(bytes);
    int row = -1;
    int column = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == u"row") {
            bool ok = false;
            const int number = attributes.value(u"r"_s).toInt(&ok);
            // A row past the sheet's end stays there (and its cells are refused),
            // so that counting on cannot overflow.
            row = ok && number >= 1 ? std::min(number - 1, SheetGrid::MaxRows)
                                    : std::min(row + 1, SheetGrid::MaxRows);
            column = -1;
        } else if (xml.name() == u"c") {
            int cellRow = row, cellColumn = std::min(column + 1, SheetGrid::MaxColumns);
            if (attributes.hasAttribute(u"r"_s)
                && !parseReference(attributes.value(u"r"_s), &cellRow, &cellColumn)) {
                *error = damaged();
                return false;
            }
            row = std::max(row, cellRow);
            column = cellColumn;
            const QString type = attributes.value(u"t"_s).toString();
            const int style = attributes.value(u"s"_s).toInt();
            QString value, inlineText;
            while (xml.readNext() != QXmlStreamReader::Invalid) {
                if (xml.isEndElement() && xml.name() == u"c")
                    break;
                if (!xml.isStartElement())
                    continue;
                if (xml.name() == u"v")
                    value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                else if (xml.name() == u"is")
                    inlineText = readStringItem(xml);
            }
            if (!grid.setCell(row, column, cellText(type, style, value, inlineText))) {
                *error = grid.full() ? SheetLimits::tooLarge() : damaged();
                return false;
            }
        } else if (xml.name() == u"mergeCell") {
            const QList<QStringView> corners = attributes.value(u"ref"_s).split(u':');
            int firstRow, firstColumn, lastRow, lastColumn;
            if (corners.size() == 2 && parseReference(corners[0], &firstRow, &firstColumn)
                && parseReference(corners[1], &lastRow, &lastColumn))
                grid.merge(firstRow, firstColumn, lastRow, lastColumn);
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    if (!grid.rows(rows, numbers)) {
        *error = SheetLimits::tooLarge();
        return false;
    }
    return true;
}
