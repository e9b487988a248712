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

using namespace Qt::StringLiterals;

// Reads each journal in the folder in full and keeps the unfinished one with the latest recorded
// start. Journals that cannot be read are passed over without a message, since read() gets no
// error pointer here; the result is empty when no journal qualifies.
std::optional<InterruptedRun> InterruptedRun::findLatest(const QString &folder)
{
    const QDir dir(folder);
    // Named after their start: the newest sorts last.
    QStringList names = dir.entryList({ u"*.journal"_s }, QDir::Files, QDir::Name);
    std::optional<InterruptedRun> latest;
    for (const QString &name : std::as_const(names)) {
        InterruptedRun run;
        if (!read(dir.filePath(name), &run) || run.isFinished())
            continue;
        // The start written inside the journal decides, not the file name; of two equal starts the
        // later name wins, because of >=.
        if (!latest || run.started() >= latest->started())
            latest = run;
    }
    return latest;
}

// Replays the journal line by line, one JSON object each, so later records of a row overwrite what
// earlier ones set. run must not be null and is assigned only on success; error may be null.
bool InterruptedRun::read(const QString &path, InterruptedRun *run, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = tr("Не удалось прочитать журнал рассылки «%1»: %2.").arg(path, file.errorString());
        return false;
    }
    InterruptedRun result;
    result.m_path = path;
    bool headRead = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A record torn by the interruption was never acted on.
        if (!document.isObject())
            continue;
        const QJsonObject record = document.object();
        // A record's kind is told by which key it holds, and the first match in this order counts.
        if (record.contains(u"journal"_s)) {
            headRead = true;
            result.m_started = QDateTime::fromString(record.value(u"started"_s).toString(), Qt::ISODate);
            result.m_settings = record.value(u"settings"_s).toString().toLatin1();
            result.m_letter = record.value(u"letter"_s).toString().toLatin1();
            result.m_list = record.value(u"list"_s).toString().toLatin1();
            result.m_resultsPath = record.value(u"results"_s).toString();
            for (const QJsonValue &row : record.value(u"rows"_s).toArray())
                result.m_rows.append(row.toInt());
        } else if (record.contains(u"begin"_s)) {
            // A new attempt sets inFlight again but leaves ended and last from the attempt before.
            // After begin 4, end 4 with a passing result, begin 4 and a cut, row 4 is both ended
            // and in flight, so readers of a fate must look at inFlight too.
            Fate &fate = result.m_fates[record.value(u"begin"_s).toInt()];
            fate.begun = true;
            fate.inFlight = true;
            fate.entry = record.value(u"entry"_s).toString();
        } else if (record.contains(u"end"_s)) {
            Fate &fate = result.m_fates[record.value(u"end"_s).toInt()];
            EntryResult ended = EntryResult::Interrupted;
            // An end whose result name is not recognised changes nothing: a begun row stays in
            // flight, and is therefore reported by unknown() rather than sent again.
            if (RunJournal::resultFromName(record.value(u"result"_s).toString(), &ended)) {
                fate.inFlight = false;
                fate.ended = true;
                fate.last = ended;
                // A passing result only updates the fate; the list of ended entries takes final
                // ones, in journal order.
                if (isFinal(ended)) {
                    result.m_ended.append({ record.value(u"end"_s).toInt(), record.value(u"entry"_s).toString(),
                        ended, record.value(u"reason"_s).toString(), record.value(u"attempts"_s).toInt(),
                        QDateTime::fromString(record.value(u"time"_s).toString(), Qt::ISODate) });
                }
            }
        } else if (record.contains(u"finished"_s)) {
            result.m_finished = true;
        }
    }
    // Without a head record there are no rows or digests to continue from; an empty file ends here
    // too.
    if (!headRead) {
        if (error)
            *error = tr("Файл «%1» — не журнал рассылки.").arg(path);
        return false;
    }
    *run = result;
    return true;
}

// Counts rows, not attempts: a row tried three times has one fate and adds at most one.
int InterruptedRun::sentCount() const
{
    int sent = 0;
    for (const Fate &fate : m_fates)
        sent += fate.ended && fate.last == EntryResult::Sent ? 1 : 0;
    return sent;
}

// Keeps the order of the head record's rows. A row in flight at the cut is left out, as its letter
// may have arrived.
QList<int> InterruptedRun::rowsToSend() const
{
    QList<int> rows;
    for (const int row : m_rows) {
        const auto it = m_fates.constFind(row);
        // Never begun, or ended for now only (a retry or a certificate
        // question was pending).
        if (it == m_fates.cend() || !it->begun || (!it->inFlight && it->ended && !isFinal(it->last)))
            rows.append(row);
    }
    return rows;
}

QList<QPair<int, QString>> InterruptedRun::unknown() const
{
    QList<QPair<int, QString>> entries;
    for (auto it = m_fates.cbegin(); it != m_fates.cend(); ++it) {
        if (it->inFlight || (it->ended && it->last == EntryResult::Unknown))
            entries.append({ it.key(), it->entry });
    }
    return entries;
}

// The part of unknown() whose last attempt has no recognised end in the journal; rows that ended
// with the result Unknown are not in it.
QList<QPair<int, QString>> InterruptedRun::unknownInFlight() const
{
    QList<QPair<int, QString>> entries;
    for (auto it = m_fates.cbegin(); it != m_fates.cend(); ++it) {
        if (it->inFlight)
            entries.append({ it.key(), it->entry });
    }
    return entries;
}

// The C locale keeps the date's digits the same whatever the user's locale.
QString InterruptedRun::offerText() const
{
    const QString moment = QLocale::c().toString(m_started, u"dd.MM.yyyy HH:mm"_s);
    QString text = tr("Рассылка от %1 прервана: отправлено %2 из %3. Продолжить?")
                       .arg(moment)
                       .arg(sentCount())
                       .arg(total());
    const QString unknownPart = unknownText();
    if (!unknownPart.isEmpty())
        text += u"\n\n"_s + unknownPart;
    return text;
}

// Empty when no row is in doubt, which offerText() relies on to leave the paragraph out.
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

// The journal knows recipients by row number, so any change matters: one entry inserted at the top
// would turn row 5 into row 6.
bool InterruptedRun::matchesList(const QByteArray &listDigest, QString *error) const
{
    if (listDigest == m_list)
        return true;
    if (error)
        *error = tr("Список адресатов изменился после прерванной рассылки: продолжить её нельзя, письма "
                    "могли бы уйти не тем адресатам. Верните прежний список или начните рассылку заново.");
    return false;
}

// Sets or clears the mark of every row, replacing whatever was checked before. Rows are matched by
// number alone, so the list must be the one that matchesList() accepts.
void InterruptedRun::checkRowsToSend(RecipientList &recipients, bool resendUnknown) const
{
    // Kept in a variable because both iterators below must come from the same list; two calls
    // would give two temporaries.
    const QList<int> toSend = rowsToSend();
    QSet<int> rows(toSend.cbegin(), toSend.cend());
    if (resendUnknown) {
        for (const auto &entry : unknown())
            rows.insert(entry.first);
    }
    for (int row = 0; row < recipients.count(); ++row)
        recipients.setChecked(row, rows.contains(row));
}

// markFinished() runs only once the journal is reopened. This object stays as it was read, so its
// own finished state does not change.
bool InterruptedRun::abandon(QString *error) const
{
    RunJournal journal;
    return journal.reopen(m_path, error) && journal.markFinished();
}

// The newline after each entry keeps the borders in the digest: "ab", "c" and "a", "bc" would
// otherwise both hash as "abc". Order counts as well. The result is 64 hex digits, plain Latin-1
// as read() expects.
QByteArray InterruptedRun::listDigestOf(const QStringList &entries)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &entry : entries) {
        hash.addData(entry.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result().toHex();
}
