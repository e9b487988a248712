// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

// The main window's indexed picture list: the toolbar takes pictures 4 to 6,
// the settings dialog's list buttons take 0 to 3.
class ImageList
{
public:
    enum Index {
        OpenFolder = 0,
        Floppy = 1,
        CardAdd = 2,
        CardRemove = 3,
        EnvelopeSend = 4,
        Stop = 5,
        Gear = 6,
    };
    static constexpr int Count = 7;
    // Pictures are 32 x 32 logical pixels.
    static constexpr int PictureSize = 32;

    ImageList();

    int count() const { return Count; }
    // An empty icon for an index outside 0..count() - 1.
    QIcon icon(int index) const;
    // The resource name of the picture (see SvgPicture).
    static QString pictureName(int index);

private:
    QIcon m_icons[Count];
};
