// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Tells a picture a letter may carry by its first bytes, whatever its name
// or declared type says: PNG, JPEG, GIF or WebP. Anything else (SVG, which
// can hold scripts and links, included) is no such picture.
namespace PictureFormat {

// "image/png", "image/jpeg", "image/gif" or "image/webp"; empty for anything else.
QByteArray mimeType(QByteArrayView bytes);

} // namespace PictureFormat
