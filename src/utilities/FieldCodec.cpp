// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"

namespace FieldCodec {

// The table is base64url's, and the stored texts have no "=" fill: Qt's
// base64 gives the same characters for every input.
QByteArray encodeField(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray decodeField(QByteArrayView encoded)
{
    qsizetype end = 0;
    while (end < encoded.size() && QByteArrayView(FieldAlphabet).contains(encoded[end]))
        ++end;
    return QByteArray::fromBase64(encoded.first(end).toByteArray(), QByteArray::Base64UrlEncoding);
}

} // namespace FieldCodec
