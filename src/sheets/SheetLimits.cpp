// SPDX-License-Identifier: GPL-3.0-or-later
#include "SheetLimits.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Scales what a workbook may unpack to with its file size, each limit held between a floor and a
// ceiling, and words the refusal for a file that goes beyond them.
constexpr qint64 MiB = 1024 * 1024;

} // namespace

SheetLimits SheetLimits::forFileSize(qint64 bytes)
{
    const qint64 size = std::max<qint64>(bytes, 0);
    SheetLimits limits;
    // A file of 1 MiB gets 60 MiB per member, one of 100 KiB the floor of 32 MiB, one of 5 MiB the
    // ceiling of 256 MiB.
    limits.memberBytes = std::clamp<qint64>(60 * size, 32 * MiB, 256 * MiB);
    // Some 130 bytes of memory per kept cell.
    limits.cells = qsizetype(
        std::clamp<qint64>(size / MiB * 400'000 + size % MiB * 400'000 / MiB, 200'000, 4'000'000));
    // Two bytes per character.
    limits.characters = qsizetype(std::clamp<qint64>(16 * size, 8 * MiB, 128 * MiB));
    return limits;
}

QString SheetLimits::tooLarge()
{
    return QCoreApplication::translate("SheetLimits",
        "Таблица разворачивается в слишком большой объём данных для файла такого размера (огромное "
        "число повторов, ячеек или текста). Скопируйте нужные строки и столбцы в новую таблицу, "
        "сохраните её в формате .xlsx, .ods или .csv и выберите этот файл.");
}
