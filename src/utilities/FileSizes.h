// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Sizes of the files listed for attachment, for the attachment list's hint.
namespace FileSizes {

// The file's full size in bytes; 0 when it is not a regular file or cannot
// be opened for reading (such a file could not be attached either).
qint64 FileSizeOf(const QString &fileName);

// The sum of FileSizeOf over the list, as a 64-bit number so that files of
// several gigabytes add their true size.
qint64 TotalFileSize(const QStringList &fileNames);

} // namespace FileSizes
