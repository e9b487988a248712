// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientTable.h"

#include "AddressUtils.h"
#include "CsvTableReader.h"
#include "FileIo.h"
#include "ReportText.h"
#include "SheetFile.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns a CSV text or a workbook's sheet into recipients with an address, an optional name and
// named columns. readFile() picks the reader by the file's content, and both routes meet in
// fromRows(), which finds the columns, checks the row widths, separates the header from the data
// and notes repeated addresses. Rows and their line numbers are kept in parallel lists, so the
// same index must be used for both. Reading builds a separate result that replaces the caller's
// table only on success. entries(), fields() and skippedRows() are then worked out from the stored
// rows on each call.
QString tr(const char *text)
{
    return QCoreApplication::translate("RecipientTable", text);
}

// Columns form the outer loop, so the leftmost matching column wins whatever the order of names: a
// header "Адрес", "email" gives column 0. Gives -1 when no cell matches.
int findHeader(const QStringList &header, std::initializer_list<QStringView> names)
{
    for (int column = 0; column < header.size(); ++column) {
        const QString cell = header[column].trimmed();
        for (QStringView name : names) {
            if (cell.compare(name, Qt::CaseInsensitive) == 0)
                return column;
        }
    }
    return -1;
}

// The first column in which more than half of the non-empty values are
// addresses.
int findAddressesByContent(const TableRows &rows, qsizetype firstRow, int columnCount)
{
    for (int column = 0; column < columnCount; ++column) {
        qsizetype filled = 0, valid = 0;
        for (qsizetype row = firstRow; row < rows.size(); ++row) {
            // value() gives an empty string for a row too short to reach this column, so such a
            // row counts neither for nor against it.
            const QString value = rows[row].cells.value(column).trimmed();
            if (value.isEmpty())
                continue;
            ++filled;
            if (AddressUtils::isValidEmail(value))
                ++valid;
        }
        // Strictly more than half: 3 addresses among 5 values pass (6 > 5), 2 among 4 do not (4 >
        // 4). A column with no values is passed over.
        if (filled > 0 && valid * 2 > filled)
            return column;
    }
    return -1;
}

} // namespace

bool RecipientTable::readFile(
    const QString &path, RecipientTable *table, QString *error, const QString &sheetName)
{
    QByteArray bytes;
    QString reason;
    if (!FileIo::readAll(path, &bytes, &reason)) {
        if (error) {
            *error = tr("Не удалось прочитать файл «%1»: %2. Проверьте, что файл есть и доступен для чтения.")
                         .arg(path, reason);
        }
        return false;
    }
    // The kind comes from the bytes alone; the file's suffix plays no part.
    const SheetFile::Kind kind = SheetFile::detect(bytes);
    switch (kind) {
    case SheetFile::Kind::Text:
        return parse(bytes, table, error);
    case SheetFile::Kind::OfficeOpenXml:
    case SheetFile::Kind::OpenDocument: {
        // A sheet's rows are numbered as the spreadsheet program shows them.
        QList<QStringList> cells;
        QList<int> numbers;
        if (!SheetFile::readRows(bytes, sheetName, &cells, &reason, &numbers)) {
            if (error)
                *error = reason;
            return false;
        }
        TableRows rows;
        // The cells are moved, not copied, since the sheet's own list is not needed afterwards.
        // The row numbers travel with them, so later messages can point to the sheet's rows.
        for (qsizetype i = 0; i < cells.size(); ++i)
            rows.append({ numbers.value(i), std::move(cells[i]) });
        RecipientTable result;
        if (!fromRows(std::move(rows), &result, error))
            return false;
        result.m_encoding.clear();
        *table = std::move(result);
        return true;
    }
    // These kinds leave the switch and share the refusal below; no row is read from them.
    case SheetFile::Kind::LegacyWorkbook:
    case SheetFile::Kind::EncryptedWorkbook:
    case SheetFile::Kind::OtherBinary:
        break;
    }
    if (error)
        *error = SheetFile::refusal(kind, path);
    return false;
}

bool RecipientTable::isTextFile(const QString &path)
{
    QByteArray bytes;
    return !FileIo::readAll(path, &bytes) || SheetFile::detect(bytes) == SheetFile::Kind::Text;
}

bool RecipientTable::parse(QByteArrayView bytes, RecipientTable *table, QString *error)
{
    CsvTableReader::Result read;
    RecipientTable result;
    // fromRows() runs only when the reader succeeded, and whichever of the two fails supplies the
    // error text.
    if (!CsvTableReader::read(bytes, &read, error) || !fromRows(read.rows, &result, error))
        return false;
    // Set after fromRows(), which assigns a whole new table to result and would wipe both values.
    result.m_encoding = read.encoding;
    result.m_delimiter = read.delimiter;
    *table = std::move(result);
    return true;
}

bool RecipientTable::fromRows(TableRows rows, RecipientTable *table, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (rows.isEmpty())
        return fail(tr("В таблице нет ни одной строки. Выберите файл с адресами получателей."));

    // The widest row counts here, because the first one may be shorter than the data when it is
    // not a header.
    int columnCount = 0;
    for (const TableRow &row : std::as_const(rows))
        columnCount = std::max(columnCount, int(row.cells.size()));

    RecipientTable result;
    const QStringList &firstRow = rows.first().cells;
    result.m_addressColumn
        = findHeader(firstRow, { u"email", u"e-mail", u"почта", u"адрес", u"электронная почта" });
    // Stays true when a known header name was found; only the search by content can show that the
    // first row is data.
    bool hasHeader = true;
    if (result.m_addressColumn < 0) {
        // A first row that already holds an address is data, not a header.
        hasHeader = findAddressesByContent(rows.first(1), 0, columnCount) < 0;
        // With a header the count starts at the second row, so the header's own text does not
        // weigh against its column. In a headerless file the first row is a value like the others.
        result.m_addressColumn = findAddressesByContent(rows, hasHeader ? 1 : 0, columnCount);
    }
    if (result.m_addressColumn < 0) {
        return fail(tr("В таблице не найден столбец с адресами электронной почты. Подпишите его в первой "
                       "строке как «email» или «Адрес» и загрузите таблицу снова."));
    }

    if (hasHeader) {
        // A value past the last named column would belong to no column:
        // the row was not written as the header says.
        columnCount = int(firstRow.size());
        for (const TableRow &row : std::as_const(rows)) {
            // The start is capped at the row's own size, as a short row would otherwise put the
            // iterator past its end. With 3 header columns and 5 cells, cells 3 and 4 are
            // examined; blank ones are accepted and cut off later.
            const auto extra
                = std::find_if(row.cells.cbegin() + std::min(row.cells.size(), qsizetype(columnCount)),
                    row.cells.cend(), [](const QString &cell) { return !cell.trimmed().isEmpty(); });
            if (extra != row.cells.cend()) {
                return fail(tr("Строка %1: значений больше, чем столбцов в заголовке (%2). Уберите лишние "
                               "значения или подпишите их столбец в первой строке и загрузите таблицу снова.")
                                .arg(row.line)
                                .arg(columnCount));
            }
        }
        // Looked for only under a header. Without one the column stays -1 and entries() gives bare
        // addresses.
        result.m_nameColumn = findHeader(firstRow, { u"имя", u"фио", u"name" });
        for (int column = 0; column < columnCount; ++column)
            result.m_columns.append(firstRow.value(column).trimmed());
        // firstRow refers to this very row, so it must not be used after the removal.
        rows.removeFirst();
    } else {
        for (int column = 0; column < columnCount; ++column)
            result.m_columns.append(tr("Столбец %1").arg(column + 1));
    }
    for (TableRow &row : rows) {
        // Short rows are padded with empty strings and blank surplus cells are dropped, so every
        // stored row is exactly as wide as m_columns.
        row.cells.resize(columnCount);
        result.m_rows.append(std::move(row.cells));
        result.m_lines.append(row.line);
    }
    // Needs the rows, their lines and the address column, so it comes after all three are set.
    result.findDuplicates();
    *table = std::move(result);
    return true;
}

void RecipientTable::findDuplicates()
{
    QHash<QString, int> firstLine;
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const QString address = m_rows[row].value(m_addressColumn).trimmed();
        if (address.isEmpty())
            continue;
        const QString key = AddressUtils::mailboxKey(address);
        const auto known = firstLine.constFind(key);
        if (known == firstLine.cend())
            firstLine.insert(key, m_lines[row]);
        else
            m_duplicates.append({ address, m_lines[row], *known });
    }
}

QString RecipientTable::skippedRowsText(const QList<int> &rows)
{
    if (rows.isEmpty())
        return {};
    QStringList numbers;
    for (int row : rows)
        numbers.append(QString::number(row));
    // Russian counts: 1, 21 строка … пропущена; 2-4, 22 строки; 5-20, 25 строк.
    const qsizetype count = rows.size();
    // The last digit alone is not enough: 11 ends in 1 and 12 to 14 end in 2 to 4, yet they take
    // the form "строк", and so do 111 and 112. The last two digits single these out.
    const qsizetype lastTwo = count % 100;
    const qsizetype last = count % 10;
    QString text;
    if (last == 1 && lastTwo != 11)
        text = tr("%1 строка без адреса пропущена: %2");
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        text = tr("%1 строки без адреса пропущены: %2");
    else
        text = tr("%1 строк без адреса пропущены: %2");
    return text.arg(count).arg(numbers.join(u", "_s));
}

QString RecipientTable::duplicateNotice() const
{
    if (m_duplicates.isEmpty())
        return {};
    // Keeps the notice short: 13 duplicates give ten lines and "и ещё 3".
    constexpr qsizetype shown = 10;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(shown, m_duplicates.size()); ++i) {
        const Duplicate &duplicate = m_duplicates[i];
        lines.append(tr("строка %1 — %2 (уже в строке %3)")
                         .arg(duplicate.line)
                         .arg(ReportText::oneLine(duplicate.address))
                         .arg(duplicate.firstLine));
    }
    if (m_duplicates.size() > shown)
        lines.append(tr("и ещё %1").arg(m_duplicates.size() - shown));
    return tr("Адреса в таблице повторяются: %1. Письмо уйдёт на каждый адрес один раз, повторы при отсылке "
              "будут пропущены.")
        .arg(lines.join(u"; "_s));
}

// The one test of whether a row becomes a recipient. entries(), fields() and skippedRows() all use
// it, so a row is either an entry with fields or a skipped one; a different test in one of them
// would break that.
bool RecipientTable::hasAddress(const QStringList &row) const
{
    return AddressUtils::isValidEmail(row.value(m_addressColumn).trimmed());
}

QList<int> RecipientTable::skippedRows() const
{
    QList<int> skipped;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (!hasAddress(m_rows[i]))
            skipped.append(m_lines.value(i));
    }
    return skipped;
}

QStringList RecipientTable::entries() const
{
    QStringList entries;
    for (const QStringList &row : m_rows) {
        if (!hasAddress(row))
            continue;
        const QString address = row.value(m_addressColumn).trimmed();
        // An entry is one line of the list: line breaks in a name become spaces.
        const QString name = m_nameColumn >= 0 ? row.value(m_nameColumn).simplified() : QString();
        // A name that is blank after simplified() adds no brackets, leaving the address alone.
        entries.append(name.isEmpty() ? address : address + u'[' + name + u']');
    }
    return entries;
}

QList<QMap<QString, QString>> RecipientTable::fields() const
{
    QList<QMap<QString, QString>> fields;
    for (const QStringList &row : m_rows) {
        // Skips the same rows in the same order as entries(), so the map at index i belongs to the
        // entry at index i. RecipientList::setImported() takes the two lists paired that way.
        if (!hasAddress(row))
            continue;
        QMap<QString, QString> values;
        for (int column = 0; column < m_columns.size(); ++column) {
            // A column with an empty header is left out, having no name to be asked by. The
            // comparison of names is exact, so "Имя" and "имя" are both kept; MergeFields::value()
            // later takes the first of them that is not blank.
            if (!m_columns[column].isEmpty() && !values.contains(m_columns[column]))
                values.insert(m_columns[column], row.value(column));
        }
        fields.append(values);
    }
    return fields;
}
