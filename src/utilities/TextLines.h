// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Line-based text files: recipient lists, the report, the letter's plain text.
//
// Reading cuts the bytes at the first NUL, takes them as UTF-8 when they are
// valid UTF-8 (a leading byte-order mark is dropped) and as windows-1251
// otherwise, and splits at CR LF, a lone CR and a lone LF; a final line break
// adds no line. Writing gives UTF-8 without byte-order mark, every line, the
// last included, ended by CR LF.
namespace TextLines {

QString decodeBytes(QByteArrayView bytes);
QStringList split(QStringView text);
QByteArray join(const QStringList &lines);

// On failure they return false and, when asked, the reason as FileIo gives it.
bool readFile(const QString &path, QStringList *lines, QString *error = nullptr);
// Writes through a temporary file and a rename, so a failed save never
// leaves a half-written file behind.
bool writeFile(const QString &path, const QStringList &lines, QString *error = nullptr);

} // namespace TextLines
