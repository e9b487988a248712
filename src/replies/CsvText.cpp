// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvText.h"

#include <csv.h>

using namespace Qt::StringLiterals;

namespace CsvText {

namespace {

QString value(QString text, char delimiter, bool guardFormulas)
{
    // Done before quoting, so the apostrophe lands inside the quotes: with ";" as delimiter, =A1;B
    // becomes "'=A1;B". A negative number such as -5 gets one too, and rows() does not take it off
    // again.
    if (guardFormulas && !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front()))
        text.prepend(u'\'');
    // Spaces at either end also call for quotes, since libcsv strips them from an unquoted value.
    if (text.contains(QLatin1Char(delimiter)) || text.contains(u'"') || text.contains(u'\n')
        || text.contains(u'\r') || text != text.trimmed()) {
        // Inner quotes are doubled before the outer pair is added, or that pair would be doubled
        // too: a"b becomes "a""b".
        text.replace(u'"', u"\"\""_s);
        text = u'"' + text + u'"';
    }
    return text;
}

struct State
{
    QList<Row> rows;
    QStringList current;
    int rowStart = 1;
    int line = 1;
};

void onField(void *data, size_t size, void *state)
{
    auto *csv = static_cast<State *>(state);
    if (csv->current.isEmpty())
        csv->rowStart = csv->line;
    csv->current.append(QString::fromUtf8(static_cast<const char *>(data), qsizetype(size)));
}

void onRowEnd(int, void *state)
{
    auto *csv = static_cast<State *>(state);
    // A row with one empty value, such as a line holding just "", is left out like a blank line. A
    // line with a lone delimiter has two empty values and stays.
    if (!(csv->current.size() == 1 && csv->current.first().isEmpty()) && !csv->current.isEmpty())
        csv->rows.append({ csv->rowStart, csv->current });
    csv->current.clear();
}

// A quote still open at the end: the line where it opened.
int lineOfOpenQuote(QByteArrayView text)
{
    int line = 1;
    int opened = 1;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            if (quoted)
                opened = line;
        } else if (c == '\n') {
            ++line;
        }
    }
    return opened;
}

} // namespace

QByteArray line(const QStringList &values, char delimiter, bool guardFormulas)
{
    QStringList quoted;
    for (const QString &text : values)
        quoted.append(value(text, delimiter, guardFormulas));
    return quoted.join(QLatin1Char(delimiter)).toUtf8() + "\r\n";
}

bool rows(QByteArrayView text, char delimiter, QList<Row> *rows, int *badLine)
{
    csv_parser parser;
    // Strict mode makes a stray quote an error, and CSV_STRICT_FINI does the same for a quote
    // still open at the end; libcsv would otherwise accept both. If the parser cannot be set up
    // there is no line to name, hence 0.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        *badLine = 0;
        return false;
    }
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    State state;
    bool ok = true;
    // Fed a line at a time, so that a fault names its line.
    for (qsizetype from = 0; ok && from < text.size(); ++state.line) {
        qsizetype end = text.indexOf('\n', from);
        // The line break belongs to the piece, and a last line without one runs to the end of the
        // text: "a\nb" is fed as bytes 0–1 and then byte 2.
        end = end < 0 ? text.size() : end + 1;
        const size_t length = size_t(end - from);
        // csv_parse() returns how many bytes it took, fewer than given when it meets a fault. It
        // keeps its state between calls, so a quoted value may span several lines.
        ok = csv_parse(&parser, text.data() + from, length, onField, onRowEnd, &state) == length;
        from = end;
        // Leaving here skips the loop's ++state.line, which keeps the count on the faulty line.
        if (!ok)
            break;
    }
    // After a complete loop state.line is past the last line and no use for naming a fault that
    // csv_fini() finds, so the open quote is searched for instead.
    const bool failedOnALine = !ok;
    // Also delivers a last row that has no line break after it, through the same callbacks.
    if (ok)
        ok = csv_fini(&parser, onField, onRowEnd, &state) == 0;
    csv_free(&parser);
    // The caller's rows are left untouched on failure.
    if (!ok) {
        *badLine = failedOnALine ? state.line : lineOfOpenQuote(text);
        return false;
    }
    *rows = std::move(state.rows);
    return true;
}

} // namespace CsvText
