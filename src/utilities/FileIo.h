// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Whole-file reads and writes that report every failure.
//
// A reason is a Russian phrase for the user that starts in lower case and
// ends with what to do, made to follow "Не удалось прочитать файл «…»: ".
namespace FileIo {

// On failure gives false and, when asked, the reason.
bool readAll(const QString &path, QByteArray *bytes, QString *error = nullptr);

// Writes through a temporary file and a rename, so a failed or interrupted
// save never leaves a half-written file. Unbuffered, so that a short write
// (a full disk, a size limit) shows in the byte count: through Qt's buffer it
// passes unnoticed and the cut file would replace the good one.
// permissions, when given, are set on the new file before anything is written.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
    QFileDevice::Permissions permissions = {});

// As writeAtomically, but the new file is left to the caller to put on disk
// (its writeback is started): for many files written in a row (each is the
// owner's alone, as a temporary file is made), which a FileSyncer flushes
// together.
bool writeAtomicallyUnsynced(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Creates the folder path and every missing folder above it. The folders
// made here are the owner's alone; folders that already existed keep their
// permissions (a shared folder chosen by the user stays shared). False when
// the path cannot be made a folder.
bool makePrivatePath(const QString &path);

} // namespace FileIo
