// SPDX-License-Identifier: GPL-3.0-or-later
#include "SvgPicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace SvgPicture {

static QString resourcePath(const QString &name)
{
    return QLatin1String(":/icons/") + name + QLatin1String(".svg");
}

QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(resourcePath(name));
    const int physical = qRound(size * devicePixelRatio);
    QPixmap result(physical, physical);
    result.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&result);
        renderer.render(&painter);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(const QString &name)
{
    // Pre-rendered sizes cover toolbar, button and menu use at 1x and 2x;
    // other sizes are scaled from the nearest.
    QIcon result;
    for (const int size : { 16, 24, 32, 48 }) {
        result.addPixmap(pixmap(name, size, 1.0));
        result.addPixmap(pixmap(name, size, 2.0));
    }
    return result;
}

} // namespace SvgPicture
