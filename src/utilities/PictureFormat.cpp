// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFormat.h"

namespace PictureFormat {

QByteArray mimeType(QByteArrayView bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return "image/gif";
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are not compared. The size test
    // comes first because sliced(8, 4) needs twelve bytes.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

} // namespace PictureFormat
