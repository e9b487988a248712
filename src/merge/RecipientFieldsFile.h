// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The imported fields of the recipient list's entries, kept in a file of
// their own beside the settings file, so the settings file keeps its entries
// exactly as before and still opens in older setups.
//
// The file is JSON: field values come from spreadsheets and may hold tabs,
// line breaks and quotes, which JSON carries without an escaping scheme of our
// own, and Qt Core reads and writes it. Each entry's fields are stored with
// the entry's text, at the entry's position; on reading, an entry whose text
// at that position differs (the list was edited elsewhere) gets no fields.
namespace RecipientFieldsFile {

using Fields = QMap<QString, QString>;

// "<settings base name>-fields.json" in the program's folder beside the
// settings file (ProgramFolder).
QString pathFor(const QString &settingsPath);

// fields[i] belongs to entries[i]; missing or empty maps store nothing for
// their entry. Written atomically, readable by the owner only.
bool write(
    const QString &path, const QStringList &entries, const QList<Fields> &fields, QString *error = nullptr);

// Gives one map per entry (empty where nothing matches). A missing file is no
// error: the list simply has no fields. A damaged file gives false, empty
// maps and, when asked, a Russian text that says what to do.
bool read(const QString &path, const QStringList &entries, QList<Fields> *fields, QString *error = nullptr);

} // namespace RecipientFieldsFile
