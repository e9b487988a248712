// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"

#include <array>

namespace FieldCodec {

namespace {

constexpr std::array<int, 256> makeReverseTable()
{
    std::array<int, 256> table {};
    for (int &value : table)
        value = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(FieldAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> ReverseTable = makeReverseTable();

} // namespace

QByteArray encodeField(QByteArrayView bytes)
{
    QByteArray result;
    result.reserve((bytes.size() * 8 + 5) / 6);
    unsigned accumulator = 0;
    int pending = 0;
    for (const char byte : bytes) {
        accumulator = (accumulator << 8) | static_cast<unsigned char>(byte);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            result.append(FieldAlphabet[accumulator >> pending]);
            accumulator &= (1u << pending) - 1;
        }
    }
    if (pending > 0)
        result.append(FieldAlphabet[accumulator << (6 - pending)]);
    return result;
}

QByteArray decodeField(QByteArrayView encoded)
{
    QByteArray result;
    result.reserve(encoded.size() * 6 / 8);
    unsigned accumulator = 0;
    int pending = 0;
    for (const char c : encoded) {
        const int value = ReverseTable[static_cast<unsigned char>(c)];
        if (value < 0)
            break;
        accumulator = (accumulator << 6) | static_cast<unsigned>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            result.append(static_cast<char>(accumulator >> pending));
            accumulator &= (1u << pending) - 1;
        }
    }
    return result;
}

} // namespace FieldCodec
