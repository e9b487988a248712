// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsSnapshot.h"

#include "SettingsFile.h"

#include <algorithm>

namespace {

QString entryKey(int index)
{
    return QLatin1Char('T') + QString::number(index);
}

} // namespace

SettingsSnapshot SettingsSnapshot::read(const SettingsFile &file)
{
    SettingsSnapshot snapshot;
    snapshot.auth = file.readBool(QStringLiteral("Auth"));
    snapshot.saveAsHtml = file.readBool(QStringLiteral("SaveAsHTML"));
    for (int position : kEditPositions) {
        const QString key = QString::number(position);
        snapshot.edits.insert(
            position, isPasswordPosition(position) ? file.readPassword(key) : file.readString(key));
    }

    // A missing entry key gives an empty entry, so a count of three with only
    // "T0" gives three entries. A damaged count in the billions would fill
    // memory with empty entries and hang the start; for a count that large,
    // which no real list reaches, the list ends at the last entry key present.
    int count = file.readInteger(QStringLiteral("TCOUNT"));
    if (count > kMaxPaddedCount) {
        const QList<int> present = file.numberedKeys(QLatin1Char('T'));
        qint64 highest = -1;
        for (int index : present) {
            if (index < count)
                highest = std::max<qint64>(highest, index);
        }
        count = int(std::min<qint64>(highest + 1, present.size() + qint64(kMaxPaddedCount)));
    }
    for (int index = 0; index < count; ++index)
        snapshot.recipients.append(file.readString(entryKey(index)));
    return snapshot;
}

bool SettingsSnapshot::write(SettingsFile &file, QString *error) const
{
    bool sealedAll = true;
    file.writeBool(QStringLiteral("Auth"), auth);
    file.writeBool(QStringLiteral("SaveAsHTML"), saveAsHtml);
    for (int position : kEditPositions) {
        const QString key = QString::number(position);
        const QString text = edits.value(position);
        if (!isPasswordPosition(position)) {
            file.writeString(key, text);
        } else if (!file.writePassword(key, text, sealedAll ? error : nullptr)) {
            sealedAll = false;
        }
    }
    file.writeInteger(QStringLiteral("TCOUNT"), int(recipients.size()));
    for (int index = 0; index < recipients.size(); ++index)
        file.writeString(entryKey(index), recipients.at(index));
    return sealedAll;
}
