// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextLines.h"

#include "FileIo.h"
#include "Windows1251.h"

#include <QStringDecoder>

namespace TextLines {

QString decodeBytes(QByteArrayView bytes)
{
    // Cut before decoding, so bytes after the NUL cannot make the text count as invalid UTF-8.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);

    // Stateless makes a sequence cut off at the end an error, rather than holding it back for a
    // further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return Windows1251::decode(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QStringList split(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start).toString());
        // CR LF is one break: "a\r\n\r\nb" gives "a", an empty line and "b".
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // After a final break start equals size, so nothing is added; empty text gives an empty list.
    if (start < size)
        lines.append(text.sliced(start).toString());
    return lines;
}

QByteArray join(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

bool readFile(const QString &path, QStringList *lines, QString *error)
{
    QByteArray bytes;
    // On failure *lines keeps what it held.
    if (!FileIo::readAll(path, &bytes, error))
        return false;
    *lines = split(decodeBytes(bytes));
    return true;
}

bool writeFile(const QString &path, const QStringList &lines, QString *error)
{
    return FileIo::writeAtomically(path, join(lines), error);
}

} // namespace TextLines
