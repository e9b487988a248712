// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSizes.h"

#include <QFile>
#include <QFileInfo>

namespace FileSizes {

qint64 FileSizeOf(const QString &fileName)
{
    // Only regular files: opening a FIFO or a device would block or read
    // without end.
    if (!QFileInfo(fileName).isFile())
        return 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

qint64 TotalFileSize(const QStringList &fileNames)
{
    qint64 total = 0;
    for (const QString &name : fileNames)
        total += FileSizeOf(name);
    return total;
}

} // namespace FileSizes
