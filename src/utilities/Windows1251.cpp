// SPDX-License-Identifier: GPL-3.0-or-later
#include "Windows1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Windows1251 {

namespace {

constexpr const char *Name = "windows-1251";

} // namespace

QString decode(QByteArrayView bytes)
{
    // Every byte has a character (0x98 stands for U+0098), so nothing is lost.
    QStringDecoder decoder(Name, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray encode(QStringView text, bool *lossless)
{
    QStringEncoder encoder(Name);
    QByteArray bytes = encoder.encode(text);
    const bool allKept = !encoder.hasError();
    if (!allKept) {
        // Qt marks what the code page lacks with 0x1A, which can also be a
        // character of the text: the text is taken again a character at a
        // time, and each one that is missing becomes "?".
        bytes.clear();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QStringEncoder single(Name);
            const QByteArray encoded = single.encode(text.sliced(i, length));
            bytes += single.hasError() ? QByteArray("?") : encoded;
            i += length - 1;
        }
    }
    if (lossless)
        *lossless = allKept;
    return bytes;
}

bool canEncode(QStringView text)
{
    QStringEncoder encoder(Name);
    const QByteArray bytes = encoder.encode(text); // converts only when assigned
    return !encoder.hasError();
}

QString mailCharset(QStringView text)
{
    return canEncode(text) ? QStringLiteral("windows-1251") : QStringLiteral("utf-8");
}

} // namespace Windows1251
