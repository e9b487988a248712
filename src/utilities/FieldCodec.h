// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The text codec of the settings file: bytes are cut into 6-bit groups, most
// significant bit first, and each group is written as one character of
// FieldAlphabet. No fill characters are written. This is base64url without
// padding, and Qt's base64 does the work.
namespace FieldCodec {

// The 64 table characters; the character at position p stands for the value p.
// Every settings file ever written depends on this exact table and order:
// never change it.
inline constexpr char FieldAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof(FieldAlphabet) == 65);

// An input of n bytes gives exactly ceil(8n/6) characters.
QByteArray encodeField(QByteArrayView bytes);

// Stops at the first character outside the table; leftover bits (fewer than
// eight) are dropped.
QByteArray decodeField(QByteArrayView encoded);

} // namespace FieldCodec
