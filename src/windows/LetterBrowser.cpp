// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterBrowser.h"

#include <QImage>
#include <QUrl>

LetterBrowser::LetterBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
}

QVariant LetterBrowser::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource || name.scheme().compare(u"cid", Qt::CaseInsensitive) != 0)
        return {};
    const auto picture = m_pictures.constFind(name.path());
    if (picture == m_pictures.constEnd())
        return {};
    QImage image;
    if (!image.loadFromData(picture.value()))
        return {};
    return image;
}
