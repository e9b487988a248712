// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressionFile.h"

#include "CsvText.h"
#include "FileIo.h"
#include "ProgramFolder.h"
#include "RecipientStatus.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace SuppressionFile {

namespace {

// Turns a SuppressionList into CSV bytes and back, and moves those bytes to and from disk. Loading
// runs from load() through parse(), which rebuilds the list row by row with
// SuppressionList::add(); saving runs from save() through format(), which writes
// language-independent reason keys and UTC dates. exportTo() and exportTable() make a separate
// one-way table with translated reasons and local times, which parse() does not accept. A failure
// is returned as false, with a translated message for the user if the caller passed an error
// string.
QString tr(const char *text)
{
    return QCoreApplication::translate("SuppressionFile", text);
}

// Used both ways: format() writes this row, and parse() demands it and takes its size as the least
// number of values in a row. Changing a word here makes files already saved unreadable.
const QStringList Header { u"address"_s, u"reason"_s, u"date"_s, u"source"_s };
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString badFile(int line)
{
    return tr("Строка %1 списка адресов, на которые не писать, не читается. Исправьте или удалите её в "
              "текстовом редакторе и откройте список снова.")
        .arg(line);
}

} // namespace

QString defaultPath()
{
    return ProgramFolder::dataFolder() + u"/suppressed-addresses.csv"_s;
}

QByteArray format(const SuppressionList &list)
{
    QByteArray bytes = CsvText::line(Header, ',');
    for (const SuppressionEntry &entry : list.entries()) {
        // Qt::ISODate writes whole seconds, so the milliseconds of a date do not survive a save
        // and a load.
        bytes += CsvText::line({ entry.address, SuppressionEntry::reasonKey(entry.reason),
                                   entry.date.toUTC().toString(Qt::ISODate), entry.source },
            ',');
    }
    return bytes;
}

bool parse(QByteArrayView bytes, SuppressionList *list, QString *error)
{
    QList<CsvText::Row> rows;
    int badLine = 0;
    // A text editor may put a UTF-8 byte-order mark in front. Left there, it could end up in the
    // first cell and make the header comparison fail.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (!CsvText::rows(bytes, ',', &rows, &badLine)) {
        if (error)
            *error = badFile(badLine);
        return false;
    }
    if (rows.isEmpty()) {
        *list = {};
        return true;
    }
    // Only the first four cells are compared, so "address,reason,date,source,note" passes and
    // "address,reason" does not.
    if (rows.first().values.mid(0, Header.size()) != Header) {
        if (error)
            *error = badFile(rows.first().line);
        return false;
    }
    // Rows gather in a local list, so *list keeps its old content when a later row is refused.
    SuppressionList read;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i).values;
        SuppressionEntry entry;
        // The size is tested first, so that at(1) to at(3) are never asked of a short row: a row
        // of three values gets nullopt and is refused below.
        const auto reason
            = row.size() >= Header.size() ? SuppressionEntry::reasonFromKey(row.at(1)) : std::nullopt;
        if (reason) {
            entry.address = row.at(0);
            entry.reason = *reason;
            entry.date = QDateTime::fromString(row.at(2), Qt::ISODate);
            entry.source = row.at(3);
        }
        // add() would drop such a row silently, and the next save would then erase it from the
        // file.
        if (!reason || !entry.date.isValid() || !RecipientStatus::looksLikeAddress(entry.address)) {
            if (error)
                *error = badFile(rows.at(i).line);
            return false;
        }
        // The result is ignored on purpose of the format: three temporary rows that qualify make
        // add() append the repeated entry itself, and the file's own row for it is then turned
        // away, so four rows still give four entries.
        read.add(entry);
    }
    *list = std::move(read);
    return true;
}

bool load(const QString &path, SuppressionList *list, QString *error)
{
    if (!QFileInfo::exists(path)) {
        *list = {};
        return true;
    }
    QByteArray bytes;
    QString reason;
    if (!FileIo::readAll(path, &bytes, &reason)) {
        if (error)
            *error
                = tr("Не удалось прочитать список адресов, на которые не писать, «%1»: %2").arg(path, reason);
        return false;
    }
    return parse(bytes, list, error);
}

bool save(const QString &path, const SuppressionList &list, QString *error)
{
    QString reason;
    if (!ProgramFolder::ensureFor(path)) {
        if (error)
            *error = tr("Не удалось создать папку «%1» для списка адресов, на которые не писать. Проверьте "
                        "права на папку.")
                         .arg(QFileInfo(path).absolutePath());
        return false;
    }
    if (!FileIo::writeAtomically(path, format(list), &reason, OwnerOnly)) {
        if (error)
            *error
                = tr("Не удалось сохранить список адресов, на которые не писать, «%1»: %2").arg(path, reason);
        return false;
    }
    return true;
}

QByteArray exportTable(const SuppressionList &list)
{
    // Without the mark some spreadsheet programs take the bytes for a local 8-bit code page and
    // garble the Cyrillic.
    QByteArray bytes = "\xEF\xBB\xBF"
        + CsvText::line({ tr("Адрес"), tr("Причина"), tr("Дата"), tr("Источник") }, ';', true);
    for (const SuppressionEntry &entry : list.entries()) {
        // A mailbox has at most one suppressing entry, so it gets one row here: three temporary
        // failures and their repeated entry are exported as the last alone.
        if (!entry.suppresses())
            continue;
        bytes
            += CsvText::line({ entry.address, SuppressionEntry::reasonText(entry.reason),
                                 entry.date.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s), entry.source },
                ';', true);
    }
    return bytes;
}

bool exportTo(const QString &path, const SuppressionList &list, QString *error)
{
    QString reason;
    // Personal data: the exported table is the owner's alone as well.
    if (!FileIo::writeAtomically(path, exportTable(list), &reason, OwnerOnly)) {
        if (error)
            *error = tr("Не удалось сохранить таблицу «%1»: %2").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace SuppressionFile
