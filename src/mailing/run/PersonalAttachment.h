// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LetterTemplate.h"
#include "MergeFields.h"

#include <QCoreApplication>
#include <QString>

// A file of its own for every recipient: a folder the user chose and a file
// name with fields in it («Счёт {{Номер}}.pdf»), filled with each row's
// values. The folder is the user's; the table's values are data only, so a
// filled-in name must be one file name right inside that folder: no folder
// separators, no "." or "..", no control characters, and a link in the
// folder may only lead to a file inside it. The file must be a regular
// file that can be read.
class PersonalAttachment
{
    Q_DECLARE_TR_FUNCTIONS(PersonalAttachment)
public:
    enum class Problem {
        None,
        // The filled-in name is not a single file name (a value tried to
        // name another place, or it came out empty).
        BadName,
        // Nothing of that name in the folder.
        Missing,
        // A link that leads out of the folder.
        Outside,
        // A folder, a device, a pipe, a socket.
        NotAFile,
        Unreadable,
    };

    // One recipient's file.
    struct File
    {
        // The name as filled in, which the letter names the file by.
        QString name;
        // The file to read, links resolved; empty unless problem is None.
        QString path;
        Problem problem = Problem::None;
        // What is wrong and what to fix, in Russian; empty when all is well.
        QString reason;
    };

    PersonalAttachment() = default;
    // folder is taken as given (made absolute); pattern is the file name with
    // fields. isValid() tells whether the pattern parses.
    PersonalAttachment(const QString &folder, const QString &pattern, QString *error = nullptr);
    // "FOLDER/pattern", as the command line gives it: the last part is the
    // pattern, everything before it the folder. The pattern's fields may not
    // hold a "/" of their own.
    static PersonalAttachment fromPath(const QString &folderAndPattern, QString *error = nullptr);

    bool isValid() const { return m_valid; }
    const QString &folder() const { return m_folder; }
    QString pattern() const { return m_pattern.text(); }
    // The folder and the pattern together, as the user would write them.
    QString displayText() const;

    // The recipient's file as it is on disk now.
    File resolve(const MergeFields &recipient) const;
    // The SHA-256 digest (hex) of the file at path; empty when it cannot be read.
    static QByteArray digestOf(const QString &path);

private:
    QString m_folder;
    LetterTemplate m_pattern;
    bool m_valid = false;
};
