// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry: a letter template and a field value from any bytes. The first
// byte picks the kind (HTML, plain text, subject); the rest, read as UTF-8,
// is the template up to the first NUL and the value every field gets after
// it. Besides crashes and sanitizer findings it checks what must hold for
// every input:
//   - a value never brings markup into an HTML letter, nor a line break into
//     a subject: the output has no more "<" (or line breaks) than the
//     template itself;
//   - the output grows with the template and the value, no faster;
//   - what missing() names are placeholders of the template.

#include "LetterTemplate.h"
#include "MergeFields.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FuzzLetterTemplate: %s\n", what);
    std::abort();
}

qsizetype lineBreaks(const QString &text)
{
    return text.count(u'\n') + text.count(u'\r') + text.count(QChar(0x2028)) + text.count(QChar(0x2029));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const LetterTemplate::Kind kinds[]
        = { LetterTemplate::Kind::Html, LetterTemplate::Kind::PlainText, LetterTemplate::Kind::Subject };
    const LetterTemplate::Kind kind = kinds[data[0] % 3];
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype nul = input.indexOf(QChar(0));
    const QString text = nul < 0 ? input : input.left(nul);
    const QString value = nul < 0 ? QStringLiteral("<b>\r\nзначение</b>") : input.mid(nul + 1);

    QString error;
    const LetterTemplate letter = LetterTemplate::parse(text, kind, &error);
    if (!letter.isValid()) {
        if (error.isEmpty())
            fail("an invalid template without a reason");
        return 0;
    }
    const QStringList names = letter.placeholders();
    QMap<QString, QString> columns;
    for (const QString &name : names)
        columns.insert(name, value);
    for (const MergeFields &fields :
        { MergeFields::forEntry(QStringLiteral("a@example.ru[Имя]"), columns), MergeFields::forEntry({}) }) {
        const QString out = letter.render(fields);
        if (kind == LetterTemplate::Kind::Html && out.count(u'<') > text.count(u'<'))
            fail("a value brought markup into the letter");
        if (kind == LetterTemplate::Kind::Subject && lineBreaks(out) > lineBreaks(text))
            fail("a value brought a line break into the subject");
        if (out.size() > text.size() * (1 + 6 * (value.size() + 32)) + 64)
            fail("the letter grew faster than its template and values");
        for (const QString &name : letter.missing(fields)) {
            if (!names.contains(name, Qt::CaseInsensitive))
                fail("a missing field that is no placeholder");
        }
    }
    return 0;
}
