// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The Cyrillic Windows code page, which older Windows systems wrote text
// files and mail in: Qt's "windows-1251" converter, with "?" for what it lacks.
namespace Windows1251 {

QString decode(QByteArrayView bytes);

// Characters the code page cannot hold become "?"; *lossless (when given)
// tells whether that happened.
QByteArray encode(QStringView text, bool *lossless = nullptr);

// True when every character of the text has a windows-1251 byte.
bool canEncode(QStringView text);

// The charset a letter's text goes out in: this code page when it holds
// every character, which older Russian mail readers expect, else UTF-8 so
// that nothing is lost. Named as the letter's headers name it.
QString mailCharset(QStringView text);

} // namespace Windows1251
