// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Notices attached files that another file has replaced, or that were
// written anew, since a run began, so the report can say once that the
// letters from then on carry the file as it is now.
class AttachmentWatch
{
public:
    // Notes how the files are now and forgets what was reported before.
    void begin(const QStringList &files);
    // The files of the list that changed since begin() and were not named
    // by an earlier call. A file that is gone is not named: the letter that
    // needs it fails with its own reason.
    QStringList newlyChanged(const QStringList &files);

private:
    struct Stamp
    {
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    static bool stampOf(const QString &path, Stamp *stamp);

    QHash<QString, Stamp> m_stamps;
    QSet<QString> m_reported;
};
