// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvTableReader.h"

#include "Windows1251.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <csv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CsvTableReader", text);
}

// Lines end in LF, CR LF or a lone CR (as older Mac programs wrote them).
template <typename Text> bool endsLine(const Text &text, qsizetype at)
{
    return text[at] == u'\n' || (text[at] == u'\r' && (at + 1 == text.size() || text[at + 1] != u'\n'));
}

// The line (from 1) that the character at offset stands on.
template <typename Text> int lineAt(const Text &text, qsizetype offset)
{
    int line = 1;
    for (qsizetype at = 0; at < std::min<qsizetype>(offset, text.size()); ++at)
        line += endsLine(text, at) ? 1 : 0;
    return line;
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

// Counts UTF-8 sequences of more than one byte that are whole and valid, and
// sequences that are broken; gives the offset of the first broken one (-1
// when there is none).
qsizetype scanUtf8(QByteArrayView bytes, qsizetype *valid, qsizetype *broken)
{
    *valid = 0;
    *broken = 0;
    qsizetype first = -1;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        }
        bool ok = length > 0 && i + length <= bytes.size();
        for (int k = 1; ok && k < length; ++k) {
            ok = (data[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        ok = ok
            && !((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
                || (code >= 0xD800 && code <= 0xDFFF));
        if (ok) {
            ++*valid;
            i += length;
        } else {
            if (first < 0)
                first = i;
            ++*broken;
            ++i;
        }
    }
    return first;
}

// The first character the decoder could not make out, as its line.
int lineOfReplacement(const QString &text)
{
    return lineAt(QStringView(text), text.indexOf(QChar::ReplacementCharacter));
}

QString undecodable(int line, const QString &encoding)
{
    return tr("Строка %1: байты, которые нельзя прочитать как текст в кодировке %2. Сохраните таблицу "
              "заново как CSV в кодировке UTF-8 и загрузите её снова.")
        .arg(line)
        .arg(encoding);
}

bool decodeStrictly(QStringDecoder::Encoding encoding, QByteArrayView bytes, QString *text, QString *error)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(bytes);
    if (!decoder.hasError())
        return true;
    *error = undecodable(
        lineOfReplacement(*text), QString::fromLatin1(QStringDecoder::nameForEncoding(encoding)));
    return false;
}

// Spreadsheet programs save UTF-8 (Excel with a byte-order mark), UTF-16
// ("Unicode text", always with a mark) or the Windows code page. A mark
// decides. Without one, bytes that are valid UTF-8 are UTF-8 unless uchardet
// calls them windows-1251; bytes that are mostly valid UTF-8 with a broken
// sequence are a damaged UTF-8 file and are refused, not guessed at; the
// rest is windows-1251, where every byte is some character.
bool decodeTable(QByteArrayView bytes, QString *text, QString *encoding, QString *error)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = u"UTF-8"_s;
        return decodeStrictly(QStringDecoder::Utf8, bytes.sliced(3), text, error);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        *encoding = little ? u"UTF-16LE"_s : u"UTF-16BE"_s;
        if (!decodeStrictly(
                little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, bytes.sliced(2), text, error))
            return false;
        // An odd last byte is half a character, which the decoder drops unsaid.
        if (bytes.size() % 2 != 0) {
            *error = undecodable(lineAt(QStringView(*text), text->size()), *encoding);
            return false;
        }
        return true;
    }
    qsizetype valid = 0, broken = 0;
    const qsizetype firstBroken = scanUtf8(bytes, &valid, &broken);
    const bool windows = detectCharset(bytes) == "WINDOWS-1251";
    if (broken == 0 && !windows) {
        *encoding = u"UTF-8"_s;
        return decodeStrictly(QStringDecoder::Utf8, bytes, text, error);
    }
    if (broken > 0 && valid > broken) {
        *error = tr("Строка %1: байты, которые нельзя прочитать как текст в кодировке UTF-8, хотя остальной "
                    "файл записан в ней. Сохраните таблицу заново как CSV в кодировке UTF-8 и загрузите её "
                    "снова.")
                     .arg(lineAt(bytes, firstBroken));
        return false;
    }
    *encoding = u"windows-1251"_s;
    *text = Windows1251::decode(bytes);
    return true;
}

// A table's text holds no control characters but tab and line ends; one
// that does is no text table (or not in the encoding it seems to be).
bool checkCharacters(const QString &text, QString *error)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t u = text[at].unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u < 0xA0)) {
            *error = tr("Строка %1: непечатаемый знак (код %2). Похоже, это не текстовая таблица или она "
                        "сохранена в другой кодировке. Сохраните таблицу заново как CSV в кодировке UTF-8.")
                         .arg(lineAt(QStringView(text), at))
                         .arg(u"U+%1"_s.arg(int(u), 4, 16, QLatin1Char('0')).toUpper());
            return false;
        }
    }
    return true;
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

// libcsv is fed one line of the file at a time (up to and with its line
// end), so that every row knows the line it starts on and an error the line
// it is on.
struct CsvState
{
    TableRows rows;
    QStringList current;
    int line = 1; // the line being fed
    int rowStart = 1; // where the current row began
};

void onField(void *data, size_t size, void *state)
{
    auto *csv = static_cast<CsvState *>(state);
    csv->current.append(QString::fromUtf8(static_cast<const char *>(data), qsizetype(size)));
}

// With CSV_REPALL_NL every unquoted line end ends a row, empty or not.
void onRowEnd(int, void *state)
{
    auto *csv = static_cast<CsvState *>(state);
    const bool blank = std::all_of(
        csv->current.cbegin(), csv->current.cend(), [](const QString &f) { return f.trimmed().isEmpty(); });
    if (!blank)
        csv->rows.append({ csv->rowStart, std::exchange(csv->current, {}) });
    csv->current.clear();
    csv->rowStart = csv->line + 1;
}

// In a tab-separated table a tab is a delimiter, never padding to trim.
int isSpaceOnly(unsigned char c)
{
    return c == CSV_SPACE;
}

bool parseCsv(const QString &text, char delimiter, TableRows *rows, QString *error)
{
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
        *error
            = tr("Не хватило памяти, чтобы прочитать таблицу. Закройте другие программы и попробуйте снова.");
        return false;
    }
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    if (delimiter == '\t')
        csv_set_space_func(&parser, isSpaceOnly);

    const QByteArray bytes = text.toUtf8();
    CsvState state;
    bool ok = true;
    for (qsizetype from = 0; ok && from < bytes.size(); ++state.line) {
        qsizetype end = from;
        while (end < bytes.size() && !endsLine(bytes, end))
            ++end;
        const qsizetype length = std::min(end + 1, bytes.size()) - from;
        ok = csv_parse(&parser, bytes.constData() + from, size_t(length), onField, onRowEnd, &state)
            == size_t(length);
        from += length;
        if (!ok)
            break;
    }
    if (ok)
        ok = csv_fini(&parser, onField, onRowEnd, &state) == 0;
    const int code = csv_error(&parser);
    csv_free(&parser);
    if (ok) {
        *rows = std::move(state.rows);
        return true;
    }
    if (code != CSV_EPARSE) {
        *error = tr("Не удалось разобрать таблицу (%1). Сохраните её заново как CSV и попробуйте снова.")
                     .arg(QString::fromUtf8(csv_strerror(code)));
    } else if (state.rowStart < state.line) {
        // The row ran on past its line: a quote opened there and never closed
        // (or closed only at a later quote meant for something else).
        *error = tr("Строка %1: кавычка не закрыта. Закройте её или уберите и загрузите таблицу снова.")
                     .arg(state.rowStart);
    } else {
        *error = tr("Строка %1: кавычка внутри значения без кавычек. Заключите всё значение в кавычки и "
                    "удвойте кавычки внутри него (\"\"), или уберите кавычку, и загрузите таблицу снова.")
                     .arg(state.line);
    }
    return false;
}

} // namespace

bool CsvTableReader::read(QByteArrayView bytes, Result *result, QString *error)
{
    Result read;
    QString text;
    QString reason;
    bool ok = decodeTable(bytes, &text, &read.encoding, &reason) && checkCharacters(text, &reason);
    if (ok) {
        read.delimiter = detectDelimiter(text);
        ok = parseCsv(text, read.delimiter, &read.rows, &reason);
    }
    if (!ok) {
        if (error)
            *error = reason;
        return false;
    }
    *result = std::move(read);
    return true;
}
