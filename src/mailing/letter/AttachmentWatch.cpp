// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttachmentWatch.h"

#include <QFile>

#include <sys/stat.h>

// Compares attached files with the device, inode, size and modification time noted by begin();
// without that call newlyChanged() has nothing to compare. Each path is reported once until the
// next begin(), even if it changes again. A path without a regular file at begin() gets no stamp,
// so its later appearance goes unreported.
void AttachmentWatch::begin(const QStringList &files)
{
    m_stamps.clear();
    m_reported.clear();
    for (const QString &path : files) {
        Stamp stamp;
        if (stampOf(path, &stamp))
            m_stamps.insert(path, stamp);
    }
}

QStringList AttachmentWatch::newlyChanged(const QStringList &files)
{
    QStringList changed;
    for (const QString &path : files) {
        const auto before = m_stamps.constFind(path);
        Stamp now;
        if (before == m_stamps.cend() || m_reported.contains(path) || !stampOf(path, &now) || now == *before)
            continue;
        m_reported.insert(path);
        changed.append(path);
    }
    return changed;
}

bool AttachmentWatch::stampOf(const QString &path, Stamp *stamp)
{
    struct stat info
    {
    };
    // stat() follows symbolic links, so a link pointed at another file counts as a change.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *stamp = { qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
    return true;
}
