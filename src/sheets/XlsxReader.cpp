// SPDX-License-Identifier: GPL-3.0-or-later
#include "XlsxReader.h"

#include "SheetGrid.h"
#include "SheetValue.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Reads one sheet of an .xlsx package into rows of text. readWorkbook() follows the package's
// relationships to the workbook part and fills the list of sheets, the date base and the paths of
// the shared strings and styles; once it has succeeded, later calls return at once. readSheet()
// picks a sheet and loads shared strings and styles into members. readCells() then walks the
// sheet's XML, has cellText() turn each stored value into text by its type and style, and places
// the result in a SheetGrid, which gives the final rows.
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
    // Decoded text is not scanned again: in _x005F_x0041_ the first escape gives an underscore and
    // the rest is copied as it is, so the result is the literal text _x0041_.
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
    // Invalid comes on broken XML and past its end, so an item cut off in the middle ends the loop
    // too; the caller finds the cause with hasError().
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
        // Base 26 with A as 1: AB is 1 * 26 + 2 = 28, and the one taken off at the end makes it
        // column 27.
        c = c * 26 + (reference[i].toUpper().unicode() - u'A' + 1);
        // Checked after each letter, so that a long run of letters is refused before c can
        // overflow.
        if (c > SheetGrid::MaxColumns)
            return false;
        ++i;
    }
    bool ok = false;
    const int r = reference.sliced(i).toInt(&ok);
    // Letters alone, digits alone and row 0 are all refused here, before row and column are
    // written, so a failed call leaves the caller's values as they were.
    if (i == 0 || !ok || r < 1 || r > SheetGrid::MaxRows)
        return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

// A member path of a relationship's target: relative to the folder of the
// part that has the relationship unless it starts with "/".
QString resolveTarget(const QString &part, const QString &target)
{
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    // For the part xl/workbook.xml the folder is "xl/", so worksheets/sheet1.xml becomes
    // xl/worksheets/sheet1.xml, while /xl/styles.xml loses its slash and is taken from the root.
    const QString folder = part.left(part.lastIndexOf(u'/') + 1);
    const QString path = decoded.startsWith(u'/') ? decoded.mid(1) : folder + decoded;
    QStringList parts;
    for (const QString &each : path.split(u'/')) {
        if (each == u".."_s) {
            // A ".." at the root has nothing to remove and is dropped, so the path cannot lead
            // above the package.
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!each.isEmpty() && each != u"."_s) {
            parts.append(each);
        }
    }
    return parts.join(u'/');
}

// One entry of a .rels member, kept under its id, with the target already resolved to a path from
// the root of the zip.
struct Relationship
{
    QString type; // its last word: "worksheet", "sharedStrings", …
    QString member;
};

// The relationships of a part (of the package when part is empty), by id,
// read from its _rels/….rels member; false when that is missing or damaged.
bool readRelationships(
    const ZipArchive &zip, const QString &part, QHash<QString, Relationship> *relationships, bool *tooLarge)
{
    // xl/workbook.xml gives xl/_rels/workbook.xml.rels. With an empty part slash is -1, both
    // pieces of the path are empty and the result is _rels/.rels, the package's own list.
    const qsizetype slash = part.lastIndexOf(u'/');
    const QString member = part.left(slash + 1) + u"_rels/"_s + part.mid(slash + 1) + u".rels"_s;
    QByteArray bytes;
    if (!zip.read(member, &bytes, tooLarge))
        return false;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship")
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // An external target lies outside the package, so there is no member to look up for it.
        if (attributes.value(u"TargetMode"_s) == u"External")
            continue;
        const QStringView type = attributes.value(u"Type"_s);
        relationships->insert(attributes.value(u"Id"_s).toString(),
            { type.sliced(type.lastIndexOf(u'/') + 1).toString(),
                resolveTarget(part, attributes.value(u"Target"_s).toString()) });
    }
    // Entries read before an XML error stay in relationships, so callers must go by the result and
    // not by what the hash holds.
    return !xml.hasError();
}

// The member of the first relationship of that type; fallback when none.
QString memberOfType(
    const QHash<QString, Relationship> &relationships, QStringView type, const QString &fallback)
{
    for (const Relationship &relationship : relationships) {
        if (relationship.type == type)
            return relationship.member;
    }
    return fallback;
}

// An ISO 8601 date, time or both (2024-02-29, 10:10:10, 2024-02-29T10:10:10Z)
// as a serial day number of the workbook; false when it is none of them.
bool serialOfIso(QStringView text, bool base1904, double *serial, bool *hasDate)
{
    text = text.trimmed();
    QDate date;
    // A dash in the fifth place marks a date; a time such as 10:10:10 skips this block and goes
    // whole to the clock below.
    if (text.size() >= 10 && text[4] == u'-') {
        date = QDate::fromString(text.first(10).toString(), Qt::ISODate);
        if (!date.isValid())
            return false;
        text = text.sliced(10);
    }
    if (text.startsWith(u'T'))
        text = text.sliced(1);
    QTime time(0, 0);
    if (!text.isEmpty()) {
        // Fractions of a second and a zone change nothing a cell shows.
        const QStringView clock = text.first(std::min<qsizetype>(text.size(), 8));
        time = QTime::fromString(clock.toString(), clock.size() == 5 ? u"HH:mm"_s : u"HH:mm:ss"_s);
        if (!time.isValid())
            return false;
    }
    *hasDate = date.isValid();
    // A time alone keeps day 0, so 12:00 becomes 0.5. In the 1900 system 1900-02-28 gives 59 and
    // 1900-03-01 gives 61, which leaves 60 free for the day that never was. A date before the base
    // comes out negative, and momentText() turns that into an empty text.
    qint64 day = 0;
    if (date.isValid()) {
        // Excel's 1900 system counts a 29.02.1900, so dates after it are one further.
        day = base1904 ? QDate(1904, 1, 1).daysTo(date)
                       : QDate(1899, 12, date < QDate(1900, 3, 1) ? 31 : 30).daysTo(date);
    }
    *serial = double(day) + time.msecsSinceStartOfDay() / 86400000.0;
    return true;
}

} // namespace

bool XlsxReader::isWorkbook(const ZipArchive &zip)
{
    return !workbookPart(zip).isEmpty();
}

QString XlsxReader::workbookPart(const ZipArchive &zip)
{
    // The package's relationships name the main part; a word processor's
    // document is named the same way, so its root must be a workbook.
    QHash<QString, Relationship> relationships;
    const QString main = readRelationships(zip, QString(), &relationships, nullptr)
        ? memberOfType(relationships, u"officeDocument", QString())
        : QString();
    QByteArray bytes;
    if (!main.isEmpty() && zip.read(main, &bytes)) {
        QXmlStreamReader xml(bytes);
        // Stops at the root element, past any prolog or comments; the rest of the part is not
        // parsed here.
        while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) { }
        if (xml.isStartElement() && xml.name() == u"workbook")
            return main;
    }
    // Reached when the relationships are missing or damaged, or when the part they name cannot be
    // read or has another root. The usual path then still counts as a workbook, and readWorkbook()
    // finds out on its own read what is wrong with it.
    return zip.contains(u"xl/workbook.xml"_s) ? u"xl/workbook.xml"_s : QString();
}

XlsxReader::XlsxReader(const ZipArchive &zip)
    : m_zip(zip)
{ }

// Gives hidden sheets and chart sheets too, in the workbook's order. On failure names is left as
// it was.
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
        // Without a name, the first visible sheet that can hold cells is taken. A name asked for
        // finds hidden sheets as well, since the user chose it, and its case does not matter.
        if (sheetName.isEmpty() ? !sheet.hidden && sheet.hasCells
                                : sheet.name.compare(sheetName, Qt::CaseInsensitive) == 0) {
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
    // cellText() looks up shared strings and cell formats by index, so both must be loaded before
    // the cells. The first step that fails has set error and stops the rest. chosen points into
    // m_sheets, so none of these steps may change that list.
    return readSharedStrings(error) && readStyles(error) && readCells(chosen->member, rows, numbers, error);
}

bool XlsxReader::readWorkbook(QString *error)
{
    if (m_workbookRead)
        return true;
    m_workbookPart = workbookPart(m_zip);
    QByteArray workbook;
    QHash<QString, Relationship> targets;
    bool tooLarge = false;
    if (m_workbookPart.isEmpty() || !m_zip.read(m_workbookPart, &workbook, &tooLarge)
        || !readRelationships(m_zip, m_workbookPart, &targets, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    const QString folder = m_workbookPart.left(m_workbookPart.lastIndexOf(u'/') + 1);
    // Without such a relationship the usual name next to the workbook is assumed, for example
    // xl/sharedStrings.xml. It need not exist: the methods that read these parts accept a missing
    // member.
    m_sharedStringsPart = memberOfType(targets, u"sharedStrings", folder + u"sharedStrings.xml"_s);
    m_stylesPart = memberOfType(targets, u"styles", folder + u"styles.xml"_s);

    QXmlStreamReader xml(workbook);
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
            // A sheet whose id has no relationship inside the package has no member to read and is
            // left out, so it shows neither in the names nor in the error that lists them.
            if (targets.contains(id)) {
                const Relationship target = targets.value(id);
                // Chart and dialog sheets stay in the list but are marked as having no cells, so
                // that readSheet() passes over them when it looks for the first sheet.
                m_sheets.append({ attributes.value(u"name"_s).toString(), target.member,
                    state == u"hidden" || state == u"veryHidden",
                    target.type != u"chartsheet"_s && target.type != u"dialogsheet"_s });
            }
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    // Set last, so that a workbook that failed halfway is not taken for one already read.
    m_workbookRead = true;
    return true;
}

bool XlsxReader::readSharedStrings(QString *error)
{
    QByteArray bytes;
    if (!m_zip.contains(m_sharedStringsPart))
        return true; // a workbook with inline strings only
    bool tooLarge = false;
    if (!m_zip.read(m_sharedStringsPart, &bytes, &tooLarge)) {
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
            // A cell refers to its string by position, so an empty item must be added too;
            // skipping one would shift every later index. readStringItem() leaves the reader on
            // the item's end, where this loop goes on.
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
    if (!m_zip.contains(m_stylesPart))
        return true;
    bool tooLarge = false;
    if (!m_zip.read(m_stylesPart, &bytes, &tooLarge)) {
        *error = tooLarge ? SheetLimits::tooLarge() : damaged();
        return false;
    }
    // Codes of the workbook's own number formats by id. In styles.xml they stand before cellXfs,
    // so the map is filled by the time the cell formats ask for them.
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
            // xf elements also occur in cellStyleXfs. A cell's style number counts those within
            // cellXfs, so taking in others would shift the formats of all cells.
            inCellFormats = true;
        } else if (inCellFormats && xml.name() == u"xf") {
            if (m_cellFormats.size() >= m_zip.limits().cells) {
                *error = SheetLimits::tooLarge();
                return false;
            }
            // An id without a numFmt element, as the built-in formats have, gives an empty code,
            // and fromExcel() has the id to go by.
            const int id = attributes.value(u"numFmtId"_s).toInt();
            m_cellFormats.append(CellFormat::fromExcel(id, codes.value(id)));
        }
    }
    if (xml.hasError()) {
        *error = damaged();
        return false;
    }
    return true;
}

// A serial day number as a date or time format shows it; Excel shows no
// moment before its epoch (#####).
QString XlsxReader::momentText(double serial, const NumberFormat &format) const
{
    // 2958465 is 31.12.9999 in the 1900 system. The check for finite values comes first, as the
    // product below is turned into a whole number of milliseconds.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return QString();
    // The whole moment goes through shownMilliseconds() before it is split, so that if the
    // format's precision moves it over midnight, the day moves with it. A total of 45292.5 days
    // splits into day 45292 and 43,200,000 ms, which is 12:00.
    const qint64 total = format.shownMilliseconds(serial * 86400000.0);
    return format.dateTime(
        SheetValue::serialDate(double(total / 86400000), m_base1904), total % 86400000, total);
}

QString XlsxReader::cellText(
    const QString &type, int style, const QString &value, const QString &inlineText) const
{
    if (type == u"s"_s) {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        // value() gives an empty text for an index outside the list, so a wrong index leaves the
        // cell empty instead of failing the read.
        return ok ? m_sharedStrings.value(index) : QString();
    }
    if (type == u"inlineStr"_s)
        return inlineText;
    // Formula results and error codes come straight from <v>, so their escapes are decoded here;
    // shared and inline strings went through readStringItem(), which has done it.
    if (type == u"str"_s || type == u"e"_s)
        return unescape(value);
    if (type == u"b"_s)
        return value.trimmed().isEmpty() ? QString() : SheetValue::boolean(value.trimmed() == u"1"_s);
    static const CellFormat general;
    // Covers a workbook without styles and a style number beyond the list. A cell without the
    // attribute arrives as style 0, the first entry of cellXfs.
    const CellFormat &format = style >= 0 && style < m_cellFormats.size() ? m_cellFormats[style] : general;
    if (type == u"d"_s) {
        // An ISO 8601 date, time or both, shown by the cell's date or time
        // format, or as a date (a time alone as HH:mm:ss) when it has none.
        double serial = 0;
        bool hasDate = false;
        if (!serialOfIso(value, m_base1904, &serial, &hasDate))
            return QString();
        if (format.fallback().isDateOrTime())
            return momentText(serial, format.fallback());
        NumberFormat plain;
        plain.kind = hasDate ? NumberFormat::Kind::Date : NumberFormat::Kind::Time;
        plain.seconds = true;
        return momentText(serial, plain);
    }
    // A number.
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    // A cell with formatting but no value ends up here: the empty text is no number and is
    // returned empty, which the grid accepts without storing it. Other text that is no number is
    // shown as it stands.
    if (!ok)
        return value.trimmed();
    // sectionFor() chooses the part of the format by the number and reports in absolute how its
    // sign is to be treated; number() needs both, as the number itself is passed on unchanged.
    bool absolute = false;
    const NumberFormat &section = format.sectionFor(number, &absolute);
    if (section.isDateOrTime())
        return momentText(number, section);
    return section.number(number, absolute);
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
    // The place of the last row and cell read, from 0, with -1 for none yet. The r attributes may
    // be missing, and then the place is counted on from here: after C5 a cell without one is D5.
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
            // The place counted on is the default and is replaced when the cell has a reference.
            // Held at MaxColumns, one past the last column, it is refused by setCell() and cannot
            // overflow.
            int cellRow = row, cellColumn = std::min(column + 1, SheetGrid::MaxColumns);
            if (attributes.hasAttribute(u"r"_s)
                && !parseReference(attributes.value(u"r"_s), &cellRow, &cellColumn)) {
                *error = damaged();
                return false;
            }
            // The row can go forward but not back: within row 5 a reference to A3 is placed in row
            // 5, a reference to A7 moves on to row 7.
            row = std::max(row, cellRow);
            column = cellColumn;
            const QString type = attributes.value(u"t"_s).toString();
            const int style = attributes.value(u"s"_s).toInt();
            QString value, inlineText;
            // Reads to the cell's end tag, so the outer loop goes on after it. Elements other than
            // <v> and <is>, such as a formula, are passed over. On broken XML the loop ends early,
            // and the hasError() check after the outer loop refuses the sheet.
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
            // A refusal by a grid that is not full means a place outside the sheet, hence a
            // damaged file.
            if (!grid.setCell(row, column, cellText(type, style, value, inlineText))) {
                *error = grid.full() ? SheetLimits::tooLarge() : damaged();
                return false;
            }
        } else if (xml.name() == u"mergeCell") {
            // A range that cannot be parsed is passed over: without it the value stays in its own
            // cell, which is no reason to refuse the table.
            const QList<QStringView> corners = attributes.value(u"ref"_s).split(u':');
            int firstRow, firstColumn, lastRow, lastColumn;
            if (corners.size() == 2 && parseReference(corners[0], &firstRow, &firstColumn)
                && parseReference(corners[1], &lastRow, &lastColumn))
                grid.merge(firstRow, firstColumn, lastRow, lastColumn);
        }
    }
    // Checked before rows() is called, so that a sheet cut off in the middle gives an error and
    // not its first rows.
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
