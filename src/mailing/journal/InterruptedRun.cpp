// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterruptedRun.h"

#include "AddressUtils.h"
#include "RecipientList.h"
#include "RunJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

// Reads each journal in the folder; one that cannot be read or has no head record is left out
// without a message. The result runs from the oldest start to the newest, and both find functions
// rely on this when they walk it from the back.
QList<InterruptedRun> InterruptedRun::readFolder(const QString &folder)
{
    const QDir dir(folder);
    // Named after their start: the newest sorts last.
    const QStringList names = dir.entryList({ u"*.journal"_s }, QDir::Files, QDir::Name);
    QList<InterruptedRun> runs;
    for (const QString &name : names) {
        InterruptedRun run;
        if (read(dir.filePath(name), &run))
            runs.append(run);
    }
    // The start time in the journal decides, not the file name. The sort is stable, so runs with
    // the same start keep their name order.
    std::stable_sort(runs.begin(), runs.end(),
        [](const InterruptedRun &a, const InterruptedRun &b) { return a.started() < b.started(); });
    return runs;
}

// Offers the newest run without a finish mark. With runs A (unfinished), B (finished, same list as
// A) and C (finished, another list), A is returned with B's start as its newer run, since B may
// have sent letters A did not.
std::optional<InterruptedRun> InterruptedRun::findLatest(const QString &folder)
{
    const QList<InterruptedRun> runs = readFolder(folder);
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        if (it->isFinished())
            continue;
        InterruptedRun latest = *it;
        // A later run of the same list, finished or not, may have sent what
        // this one did not.
        for (auto later = runs.crbegin(); later != it; ++later) {
            // The inner walk also starts at the newest run, so the first match is the latest run
            // of the list and the search can stop there.
            if (later->m_list == latest.m_list) {
                latest.m_newerRunStarted = later->started();
                break;
            }
        }
        return latest;
    }
    return std::nullopt;
}

// Like findLatest(), but runs of other lists are passed over. The newer run's start is collected
// on the way back, so one walk is enough.
std::optional<InterruptedRun> InterruptedRun::findLatestOfList(
    const QString &folder, const QByteArray &listDigest)
{
    const QList<InterruptedRun> runs = readFolder(folder);
    std::optional<QDateTime> newest;
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        if (it->m_list != listDigest)
            continue;
        if (!it->isFinished()) {
            InterruptedRun found = *it;
            if (newest)
                found.m_newerRunStarted = *newest;
            return found;
        }
        // Only the first finished run met is kept: it is the newest one, and older ones must not
        // replace it.
        if (!newest)
            newest = it->started();
    }
    return std::nullopt;
}

bool InterruptedRun::read(const QString &path, InterruptedRun *run, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = tr("Не удалось прочитать журнал рассылки «%1»: %2.").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll(), path, run, error);
}

// Replays the records in file order, so the last record of a row decides its stage: begin, dot and
// no end leaves it at Ending. Everything is gathered in a local result, and *run stays untouched
// when the parse fails.
bool InterruptedRun::parse(QByteArrayView bytes, const QString &path, InterruptedRun *run, QString *error)
{
    InterruptedRun result;
    result.m_path = path;
    bool headRead = false;
    const QList<QByteArray> lines = bytes.toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonObject record;
        if (!RunJournal::readRecordLine(line, &record)) {
            // A damaged or half-written record: whose it was cannot be told.
            // A begin record of any entry is harmless (the letter had not
            // gone), but it may have been the "." record or the end of an
            // entry under way, so none of those is sent again.
            for (Fate &fate : result.m_fates) {
                // Only Begun rows need this. Ending already counts as in flight, and an Ended row
                // has its result. A later intact end record still settles a row put in doubt here.
                if (fate.stage == Stage::Begun)
                    fate.stage = Stage::InDoubt;
            }
            continue;
        }
        if (record.contains(u"journal"_s)) {
            headRead = true;
            result.m_version = record.value(u"journal"_s).toInt();
            result.m_started = QDateTime::fromString(record.value(u"started"_s).toString(), Qt::ISODate);
            result.m_letter = record.value(u"letter"_s).toString().toLatin1();
            result.m_list = record.value(u"list"_s).toString().toLatin1();
            result.m_resultsPath = record.value(u"results"_s).toString();
            result.m_identity.sender = record.value(u"from"_s).toString();
            result.m_identity.server = record.value(u"server"_s).toString();
            result.m_identity.login = record.value(u"login"_s).toString();
            result.m_identity.signIn = record.value(u"signIn"_s).toString();
            for (const QJsonValue &row : record.value(u"rows"_s).toArray())
                result.m_rows.append(row.toInt());
        } else if (record.contains(u"begin"_s)) {
            // A retry begins the same row again and takes it back from Ended to Begun. The earlier
            // result stays in last, which is why last may be read only while the stage is Ended.
            Fate &fate = result.m_fates[record.value(u"begin"_s).toInt()];
            fate.stage = Stage::Begun;
            fate.entry = record.value(u"entry"_s).toString();
            if (record.contains(u"files"_s)) {
                QList<SentFile> files;
                for (const QJsonValue &file : record.value(u"files"_s).toArray())
                    files.append({ file[u"name"_s].toString(), file[u"sha256"_s].toString().toLatin1() });
                // A repeated begin with files replaces the row's earlier file list.
                result.m_files.insert(record.value(u"begin"_s).toInt(), files);
            }
        } else if (record.contains(u"dot"_s)) {
            result.m_fates[record.value(u"dot"_s).toInt()].stage = Stage::Ending;
        } else if (record.contains(u"end"_s)) {
            Fate &fate = result.m_fates[record.value(u"end"_s).toInt()];
            EntryResult ended = EntryResult::Interrupted;
            // A result name that is not recognised cannot show whether the letter went out, so the
            // row counts as in doubt and is not sent again by default.
            if (!RunJournal::resultFromName(record.value(u"result"_s).toString(), &ended)) {
                fate.stage = Stage::InDoubt;
                continue;
            }
            fate.stage = Stage::Ended;
            fate.last = ended;
            // An end record may come without a begin; the entry text is then taken from here, so
            // that the row can still be named.
            if (fate.entry.isEmpty())
                fate.entry = record.value(u"entry"_s).toString();
            // Results that are not final stay in the row's fate alone; rowsToSend() picks such
            // rows up again.
            if (isFinal(ended)) {
                result.m_ended.append({ record.value(u"end"_s).toInt(), record.value(u"entry"_s).toString(),
                    ended, record.value(u"reason"_s).toString(), record.value(u"attempts"_s).toInt(),
                    QDateTime::fromString(record.value(u"time"_s).toString(), Qt::ISODate) });
            }
        } else if (record.contains(u"finished"_s)) {
            result.m_finished = true;
        }
    }
    if (!headRead) {
        if (error)
            *error = tr("Файл «%1» — не журнал рассылки.").arg(path);
        return false;
    }
    *run = result;
    return true;
}

// Tells whether the letter may have reached the server without a recorded result. Such rows are
// listed as unknown rather than sent again.
bool InterruptedRun::isInFlight(const Fate &fate) const
{
    switch (fate.stage) {
    case Stage::Ending:
    case Stage::InDoubt:
        return true;
    case Stage::Begun:
        // The first format had no record before the ".": a delivery begun
        // may have got that far.
        return m_version < 2;
    case Stage::Ended:
        return false;
    }
    // A stage outside the cases counts as in flight, the choice that avoids a second letter.
    return true;
}

qint64 InterruptedRun::runningProcess() const
{
    return RunJournal::runningProcess(m_path);
}

QString InterruptedRun::newerRunText() const
{
    if (!m_newerRunStarted.isValid())
        return {};
    return tr("Внимание: после неё тот же список уже рассылался (%1), и продолжение может отправить письма "
              "тем, кому они уже ушли.")
        .arg(QLocale::c().toString(m_newerRunStarted, u"dd.MM.yyyy HH:mm"_s));
}

// A row sent once but begun again later is not counted, as its stage is no longer Ended.
int InterruptedRun::sentCount() const
{
    int sent = 0;
    for (const Fate &fate : m_fates)
        sent += fate.stage == Stage::Ended && fate.last == EntryResult::Sent ? 1 : 0;
    return sent;
}

// Keeps the order of the head record's rows. In a version 2 journal with rows 0, 1 and 2, where 0
// ended as ConnectionFailed, 1 has its dot record but no end, and 2 has no record, the result is 0
// and 2.
QList<int> InterruptedRun::rowsToSend() const
{
    QList<int> rows;
    for (const int row : m_rows) {
        const auto it = m_fates.constFind(row);
        // Never begun, cut off before its letter's ".", its connection never
        // made, or ended for now only (a retry or a certificate question was
        // pending, or the run ended before its turn).
        const bool toSend = it == m_fates.cend()
            || (it->stage == Stage::Ended ? !isFinal(it->last) || it->last == EntryResult::Interrupted
                        || it->last == EntryResult::ConnectionFailed
                                          : !isInFlight(*it));
        if (toSend)
            rows.append(row);
    }
    return rows;
}

// Joins rows without a recorded result to those whose recorded result is Unknown;
// unknownInFlight() gives the first group alone.
QList<QPair<int, QString>> InterruptedRun::unknown() const
{
    QList<QPair<int, QString>> entries;
    for (auto it = m_fates.cbegin(); it != m_fates.cend(); ++it) {
        if (isInFlight(*it) || (it->stage == Stage::Ended && it->last == EntryResult::Unknown))
            entries.append({ it.key(), it->entry });
    }
    return entries;
}

QList<QPair<int, QString>> InterruptedRun::unknownInFlight() const
{
    QList<QPair<int, QString>> entries;
    for (auto it = m_fates.cbegin(); it != m_fates.cend(); ++it) {
        if (isInFlight(*it))
            entries.append({ it.key(), it->entry });
    }
    return entries;
}

QString InterruptedRun::offerText() const
{
    const QString moment = QLocale::c().toString(m_started, u"dd.MM.yyyy HH:mm"_s);
    QString text = tr("Рассылка от %1 прервана: отправлено %2 из %3. Продолжить?")
                       .arg(moment)
                       .arg(sentCount())
                       .arg(total());
    if (const QString newer = newerRunText(); !newer.isEmpty())
        text += u"\n\n"_s + newer;
    const QString unknownPart = unknownText();
    if (!unknownPart.isEmpty())
        text += u"\n\n"_s + unknownPart;
    return text;
}

QString InterruptedRun::unknownText() const
{
    const QList<QPair<int, QString>> entries = unknown();
    if (entries.isEmpty())
        return {};
    QStringList lines { tr("Неизвестно, дошли ли письма на эти адреса (сервер мог их принять); повторно они "
                           "не отправляются:") };
    for (const auto &entry : entries)
        lines.append(AddressUtils::recipientAddress(entry.second));
    return lines.join(u'\n');
}

// The journal knows recipients by row number, so with a changed list the same number could mean
// another person. Call this before checkRowsToSend(), which does not compare the lists itself.
bool InterruptedRun::matchesList(const QByteArray &listDigest, QString *error) const
{
    if (listDigest == m_list)
        return true;
    if (error)
        *error = tr("Список адресатов изменился после прерванной рассылки: продолжить её нельзя, письма "
                    "могли бы уйти не тем адресатам. Верните прежний список или начните рассылку заново.");
    return false;
}

void InterruptedRun::checkRowsToSend(RecipientList &recipients, bool resendUnknown) const
{
    const QList<int> toSend = rowsToSend();
    QSet<int> rows(toSend.cbegin(), toSend.cend());
    if (resendUnknown) {
        for (const auto &entry : unknown())
            rows.insert(entry.first);
    }
    // Each row is set either way, so checks made earlier are overwritten. Journal rows beyond the
    // end of the list have no effect.
    for (int row = 0; row < recipients.count(); ++row)
        recipients.setChecked(row, rows.contains(row));
}

bool InterruptedRun::abandon(QString *error) const
{
    RunJournal journal;
    // The mark is written only if the journal could be reopened. It goes to the file; this object
    // still holds the state it was read with.
    return journal.reopen(m_path, error) && journal.markFinished();
}

// The order of entries counts, and so does every character. Journals store this digest, so a
// change to the scheme would make existing ones fail matchesList().
QByteArray InterruptedRun::listDigestOf(const QStringList &entries)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &entry : entries) {
        hash.addData(entry.toUtf8());
        // The line end keeps entries apart: "ab", "c" and "a", "bc" would otherwise hash the same
        // bytes.
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result().toHex();
}
