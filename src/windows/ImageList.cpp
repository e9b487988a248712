// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageList.h"

#include "SvgPicture.h"

ImageList::ImageList()
{
    for (int i = 0; i < Count; ++i)
        m_icons[i] = SvgPicture::icon(pictureName(i));
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < Count ? m_icons[index] : QIcon();
}

QString ImageList::pictureName(int index)
{
    switch (index) {
    case OpenFolder:
        return QStringLiteral("folder-open");
    case Floppy:
        return QStringLiteral("floppy");
    case CardAdd:
        return QStringLiteral("card-add");
    case CardRemove:
        return QStringLiteral("card-remove");
    case EnvelopeSend:
        return QStringLiteral("envelope-send");
    case Stop:
        return QStringLiteral("stop");
    case Gear:
        return QStringLiteral("gear");
    }
    return {};
}
