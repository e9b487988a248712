// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientTable.h"

#include "AddressUtils.h"
#include "FileIo.h"
#include "SheetFile.h"
#include "Windows1251.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <algorithm>
#include <csv.h>
#include <uchardet/uchardet.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RecipientTable", text);
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

QString decodeWith(QStringDecoder::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

// What uchardet makes of the bytes, upper case; empty when it has no answer.
QByteArray detectCharset(QByteArrayView bytes)
{
    const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), size_t(bytes.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    return QByteArray(uchardet_get_charset(detector.get())).toUpper();
}

// Spreadsheet programs save UTF-8 (Excel with a byte-order mark), UTF-16
// ("Unicode text", always with a mark) or the Windows code page. A mark
// decides; else uchardet does, and where it names neither of the two
// encodings expected here, valid UTF-8 is taken as UTF-8 and anything else
// as windows-1251.
QString decodeTable(QByteArrayView bytes, QString *encoding)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = u"UTF-8"_s;
        return decodeWith(QStringDecoder::Utf8, bytes.sliced(3));
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        *encoding = little ? u"UTF-16LE"_s : u"UTF-16BE"_s;
        return decodeWith(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, bytes.sliced(2));
    }
    // UTF-8, ASCII and an unsure answer all come down to whether the bytes
    // are valid UTF-8; only a windows-1251 verdict overrides that.
    if (detectCharset(bytes) != "WINDOWS-1251" && isValidUtf8(bytes)) {
        *encoding = u"UTF-8"_s;
        return decodeWith(QStringDecoder::Utf8, bytes);
    }
    *encoding = u"windows-1251"_s;
    return Windows1251::decode(bytes);
}

// The delimiter is the one of ";", tab and "," that occurs most often in the
// first row outside quotes; ";" when there is none (a single column).
char detectDelimiter(QStringView text)
{
    int semicolons = 0, tabs = 0, commas = 0;
    bool quoted = false;
    for (QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && (c == u'\n' || c == u'\r'))
            break;
        else if (!quoted && c == u';')
            ++semicolons;
        else if (!quoted && c == u'\t')
            ++tabs;
        else if (!quoted && c == u',')
            ++commas;
    }
    if (tabs > semicolons && tabs >= commas)
        return '\t';
    if (commas > semicolons)
        return ',';
    return ';';
}

struct CsvRows
{
    QList<QStringList> rows;
    QStringList current;
};

void onField(void *data, size_t size, void *state)
{
    auto *rows = static_cast<CsvRows *>(state);
    rows->current.append(QString::fromUtf8(static_cast<const char *>(data), qsizetype(size)));
}

void onRowEnd(int, void *state)
{
    auto *rows = static_cast<CsvRows *>(state);
    const bool blank = std::all_of(
        rows->current.cbegin(), rows->current.cend(), [](const QString &f) { return f.trimmed().isEmpty(); });
    if (!blank)
        rows->rows.append(rows->current);
    rows->current.clear();
}

// In a tab-separated table a tab is a delimiter, never padding to trim.
int isSpaceOnly(unsigned char c)
{
    return c == CSV_SPACE;
}

bool parseCsv(const QString &text, char delimiter, QList<QStringList> *rows, QString *error)
{
    csv_parser parser;
    if (csv_init(&parser, 0) != 0) {
        *error
            = tr("Не хватило памяти, чтобы прочитать таблицу. Закройте другие программы и попробуйте снова.");
        return false;
    }
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    if (delimiter == '\t')
        csv_set_space_func(&parser, isSpaceOnly);

    const QByteArray bytes = text.toUtf8();
    CsvRows state;
    const size_t parsed
        = csv_parse(&parser, bytes.constData(), size_t(bytes.size()), onField, onRowEnd, &state);
    const bool ok = parsed == size_t(bytes.size()) && csv_fini(&parser, onField, onRowEnd, &state) == 0;
    if (!ok) {
        *error = tr("Не удалось разобрать таблицу (%1). Сохраните её заново как CSV и попробуйте снова.")
                     .arg(QString::fromUtf8(csv_strerror(csv_error(&parser))));
    }
    csv_free(&parser);
    *rows = std::move(state.rows);
    return ok;
}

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
int findAddressesByContent(const QList<QStringList> &rows, qsizetype firstRow, int columnCount)
{
    for (int column = 0; column < columnCount; ++column) {
        qsizetype filled = 0, valid = 0;
        for (qsizetype row = firstRow; row < rows.size(); ++row) {
            const QString value = rows[row].value(column).trimmed();
            if (value.isEmpty())
                continue;
            ++filled;
            if (AddressUtils::isValidEmail(value))
                ++valid;
        }
        if (filled > 0 && valid * 2 > filled)
            return column;
    }
    return -1;
}

} // namespace

bool RecipientTable::readFile(const QString &path, RecipientTable *table, QString *error, const QString &sheetName)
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
    const SheetFile::Kind kind = SheetFile::detect(bytes);
    switch (kind) {
    case SheetFile::Kind::Text:
        return parse(bytes, table, error);
    case SheetFile::Kind::OfficeOpenXml:
    case SheetFile::Kind::OpenDocument: {
        QList<QStringList> rows;
        if (!SheetFile::readRows(bytes, sheetName, &rows, &reason)) {
            if (error)
                *error = reason;
            return false;
        }
        return fromRows(std::move(rows), table, error);
    }
    case SheetFile::Kind::LegacyWorkbook:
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
    QString reason;
    RecipientTable result;
    const QString text = decodeTable(bytes, &result.m_encoding);
    result.m_delimiter = detectDelimiter(text);
    QList<QStringList> rows;
    if (!parseCsv(text, result.m_delimiter, &rows, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    const QString encoding = result.m_encoding;
    const char delimiter = result.m_delimiter;
    if (!fromRows(std::move(rows), &result, error))
        return false;
    result.m_encoding = encoding;
    result.m_delimiter = delimiter;
    *table = std::move(result);
    return true;
}

bool RecipientTable::fromRows(QList<QStringList> rows, RecipientTable *table, QString *error)
{
    RecipientTable result;
    if (rows.isEmpty()) {
        if (error)
            *error = tr("В таблице нет ни одной строки. Выберите файл с адресами получателей.");
        return false;
    }

    int columnCount = 0;
    for (const QStringList &row : std::as_const(rows))
        columnCount = std::max(columnCount, int(row.size()));

    const QStringList &firstRow = rows.first();
    result.m_addressColumn
        = findHeader(firstRow, { u"email", u"e-mail", u"почта", u"адрес", u"электронная почта" });
    bool hasHeader = true;
    if (result.m_addressColumn < 0) {
        // A first row that already holds an address is data, not a header.
        hasHeader = findAddressesByContent(rows.first(1), 0, columnCount) < 0;
        result.m_addressColumn = findAddressesByContent(rows, hasHeader ? 1 : 0, columnCount);
    }
    if (result.m_addressColumn < 0) {
        if (error) {
            *error = tr("В таблице не найден столбец с адресами электронной почты. Подпишите его в первой "
                        "строке как «email» или «Адрес» и загрузите таблицу снова.");
        }
        return false;
    }

    if (hasHeader) {
        result.m_nameColumn = findHeader(firstRow, { u"имя", u"фио", u"name" });
        for (int column = 0; column < columnCount; ++column)
            result.m_columns.append(firstRow.value(column).trimmed());
        rows.removeFirst();
    } else {
        for (int column = 0; column < columnCount; ++column)
            result.m_columns.append(tr("Столбец %1").arg(column + 1));
    }
    for (QStringList &row : rows) {
        row.resize(columnCount);
        result.m_rows.append(std::move(row));
    }
    *table = std::move(result);
    return true;
}

QStringList RecipientTable::entries() const
{
    QStringList entries;
    for (const QStringList &row : m_rows) {
        const QString address = row.value(m_addressColumn).trimmed();
        if (address.isEmpty())
            continue;
        // An entry is one line of the list: line breaks in a name become spaces.
        const QString name = m_nameColumn >= 0 ? row.value(m_nameColumn).simplified() : QString();
        entries.append(name.isEmpty() ? address : address + u'[' + name + u']');
    }
    return entries;
}

QList<QMap<QString, QString>> RecipientTable::fields() const
{
    QList<QMap<QString, QString>> fields;
    for (const QStringList &row : m_rows) {
        if (row.value(m_addressColumn).trimmed().isEmpty())
            continue;
        QMap<QString, QString> values;
        for (int column = 0; column < m_columns.size(); ++column) {
            if (!m_columns[column].isEmpty() && !values.contains(m_columns[column]))
                values.insert(m_columns[column], row.value(column));
        }
        fields.append(values);
    }
    return fields;
}
