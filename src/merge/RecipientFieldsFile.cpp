// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientFieldsFile.h"

#include "FileIo.h"
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace RecipientFieldsFile {

namespace {

// Stores the imported fields of the recipient list as a JSON object with a format number and an
// array that runs parallel to the entries. write() puts one element per entry into the array, and
// read() pairs elements with entries by position and then by text, so both depend on the array
// keeping its gaps. Both report a failure by returning false and fill the error text only when the
// caller passed a place for it.
const QString kFormatKey = u"format"_s;
const QString kEntriesKey = u"entries"_s;
const QString kEntryKey = u"entry"_s;
const QString kFieldsKey = u"fields"_s;
constexpr int kFormat = 1;

QString tr(const char *text)
{
    return QCoreApplication::translate("RecipientFieldsFile", text);
}

} // namespace

QString pathFor(const QString &settingsPath)
{
    // completeBaseName() drops only the last suffix, so "a.b.ini" gives "a.b-fields.json".
    return ProgramFolder::forSettings(settingsPath) + u'/' + QFileInfo(settingsPath).completeBaseName()
        + u"-fields.json"_s;
}

bool write(const QString &path, const QStringList &entries, const QList<Fields> &fields, QString *error)
{
    QJsonArray stored;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // value() gives an empty map past the end, so fields may be shorter than entries.
        const Fields values = fields.value(i);
        if (values.isEmpty()) {
            // The null holds the entry's place. Without it every later element would move up by
            // one and fail the text comparison in read().
            stored.append(QJsonValue::Null);
            continue;
        }
        QJsonObject object;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            object.insert(it.key(), it.value());
        stored.append(QJsonObject { { kEntryKey, entries[i] }, { kFieldsKey, object } });
    }
    const QJsonObject root { { kFormatKey, kFormat }, { kEntriesKey, stored } };
    QString reason;
    ProgramFolder::ensureFor(path); // a failure shows in the write's own error
    if (!FileIo::writeAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Compact), &reason,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) {
            *error = tr("Не удалось сохранить поля адресатов в файл «%1»: %2").arg(path, reason);
        }
        return false;
    }
    return true;
}

bool read(const QString &path, const QStringList &entries, QList<Fields> *fields, QString *error)
{
    fields->clear();
    // Sized before the first return, so the caller has one map per entry even when the file is
    // absent or cannot be read.
    fields->resize(entries.size());
    if (!QFileInfo::exists(path))
        return true;

    QByteArray bytes;
    QString reason;
    if (!FileIo::readAll(path, &bytes, &reason)) {
        if (error) {
            *error = tr("Не удалось прочитать поля адресатов из файла «%1»: %2").arg(path, reason);
        }
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject root = document.object();
    // A missing or non-numeric format reads as 0 and so fails the comparison with kFormat too.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || root.value(kFormatKey).toInt() != kFormat || !root.value(kEntriesKey).isArray()) {
        if (error) {
            *error = tr("Файл полей адресатов «%1» повреждён. Загрузите таблицу адресатов заново.").arg(path);
        }
        return false;
    }

    const QJsonArray stored = root.value(kEntriesKey).toArray();
    // The list may have grown or shrunk since the file was written; entries past the stored ones
    // keep their empty maps.
    const qsizetype count = std::min(stored.size(), entries.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A stored null becomes an empty object here, which has no fields to give.
        const QJsonObject object = stored.at(i).toObject();
        if (object.value(kEntryKey).toString() != entries[i])
            continue;
        const QJsonObject values = object.value(kFieldsKey).toObject();
        Fields &entryFields = (*fields)[i];
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            entryFields.insert(it.key(), it.value().toString());
    }
    return true;
}

} // namespace RecipientFieldsFile
