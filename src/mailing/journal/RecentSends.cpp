// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecentSends.h"

#include "InterruptedRun.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The account a provider counts a day's letters against.
QString accountOf(const RunIdentity &identity)
{
    const QString who = identity.login.isEmpty() ? identity.sender : identity.login;
    return who.trimmed().toLower() + u'\n' + identity.server.trimmed().toLower();
}

} // namespace

QList<QDateTime> RecentSends::since(
    const QString &folder, const RunIdentity &identity, const QDateTime &since)
{
    QList<QDateTime> sent;
    const QString account = accountOf(identity);
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList({ u"*.journal"_s }, QDir::Files)) {
        // A journal last written before the day began holds nothing of it.
        if (file.lastModified() < since)
            continue;
        InterruptedRun run;
        if (!InterruptedRun::read(file.filePath(), &run) || accountOf(run.identity()) != account)
            continue;
        for (const InterruptedRun::Ended &ended : run.ended()) {
            // A letter of unknown fate may well have reached the server.
            if ((ended.result == EntryResult::Sent || ended.result == EntryResult::Unknown)
                && ended.time >= since)
                sent.append(ended.time);
        }
    }
    std::sort(sent.begin(), sent.end());
    return sent;
}
