// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's pictures are drawn as SVG; these render one of them, crisp at
// any device pixel ratio. `name` is the file's base name in the ":/icons/"
// resource folder, for example "gear".
namespace SvgPicture {

QIcon icon(const QString &name);
// A pixmap of `size` logical pixels at the given device pixel ratio.
QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio = 1.0);

} // namespace SvgPicture
