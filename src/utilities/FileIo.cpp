// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace FileIo {

namespace {

// Qt's reasons are the system's English words; where a check of our own can
// name the cause they are left out, elsewhere they follow in parentheses.
QString readFailure(const QString &path, const QString &systemText)
{
    // The cause is worked out by looking at the path after the failure. Existence is asked first
    // because a missing file also counts as unreadable and would get the wrong advice.
    const QFileInfo info(path);
    if (!info.exists())
        return QCoreApplication::translate(
            "FileIo", "файл не найден. Проверьте, что он не переименован, не перемещен и не удален.");
    if (info.isDir())
        return QCoreApplication::translate("FileIo", "это папка, а не файл. Выберите файл.");
    if (!info.isReadable())
        return QCoreApplication::translate("FileIo", "нет прав на чтение. Проверьте права доступа к файлу.");
    return QCoreApplication::translate(
        "FileIo", "ошибка чтения (%1). Проверьте, что диск доступен, и повторите.")
        .arg(systemText);
}

// The parent folder is checked before the path itself, since nothing can be created without it.
// The system's text is used when none of these checks explains the failure.
QString createFailure(const QString &path, const QString &systemText)
{
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QCoreApplication::translate("FileIo", "папка «%1» не существует. Выберите другую папку.")
            .arg(folder.filePath());
    if (info.isDir())
        return QCoreApplication::translate(
            "FileIo", "под этим именем уже есть папка. Выберите другое имя файла.");
    if (!folder.isWritable())
        return QCoreApplication::translate(
            "FileIo", "нет прав на запись в папку «%1». Выберите другую папку или измените права доступа.")
            .arg(folder.filePath());
    return QCoreApplication::translate(
        "FileIo", "не удалось создать файл (%1). Проверьте права доступа к папке и место на диске.")
        .arg(systemText);
}

} // namespace

// When opening fails, bytes keeps its old content; when reading fails midway, it already holds
// whatever was read, so callers must go by the result.
bool readAll(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = readFailure(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // QFile::readAll has no failure result of its own, so only the error state tells a broken read
    // from the end of the file.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = readFailure(path, file.errorString());
        return false;
    }
    return true;
}

// The bytes go to a temporary file that replaces path only in commit(), so until then a failure
// leaves the previous file as it was.
bool writeAtomically(
    const QString &path, const QByteArray &bytes, QString *error, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    // Unbuffered passes the bytes to the system within write(), so a full disk shows in the count
    // checked below. Permissions are set while the file is still empty, so the contents are not
    // exposed under wider rights first; a zero value skips this step.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || (permissions && !file.setPermissions(permissions))) {
        if (error)
            *error = createFailure(path, file.errorString());
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        if (error) {
            // A short count is a full disk or the size a file may have.
            *error = written < 0 ? QCoreApplication::translate(
                         "FileIo", "ошибка записи (%1). Освободите место на диске и повторите.")
                                       .arg(file.errorString())
                                 : QCoreApplication::translate("FileIo",
                                     "диск заполнен: записано %1 из %2 байт. Освободите место и повторите.")
                                       .arg(written)
                                       .arg(bytes.size());
        }
        // Discards the partial data, leaving the target untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) {
            *error = QCoreApplication::translate(
                "FileIo", "не удалось заменить файл (%1). Проверьте права доступа к папке и повторите.")
                         .arg(file.errorString());
        }
        return false;
    }
    return true;
}

// Replaces the file by rename as well, but returns without waiting for the disk, so the caller has
// to flush if the data must survive a power cut. The target takes the temporary file's
// permissions, not those of the file it replaces.
bool writeAtomicallyUnsynced(const QString &path, const QByteArray &bytes, QString *error)
{
    // Beside the target, so that the rename stays on one file system.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error)
            *error = createFailure(path, file.errorString());
        return false;
    }
    const qint64 written = file.write(bytes);
    // Without flush() the tail could still sit in QFile's buffer when the rename puts the file in
    // place.
    if (written != bytes.size() || !file.flush()) {
        if (error)
            *error = QCoreApplication::translate(
                "FileIo", "ошибка записи (%1). Освободите место на диске и повторите.")
                         .arg(file.errorString());
        return false;
    }
    // The kernel starts writing the file out now, without waiting for it, so
    // that the caller's flush later (FileSyncer) finds little left to do.
    ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // std::rename replaces an existing target in one step, whereas QFile::rename refuses when the
    // new name is taken.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData())
        != 0) {
        if (error)
            *error = QCoreApplication::translate(
                "FileIo", "не удалось заменить файл (%1). Проверьте права доступа к папке и повторите.")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Every earlier return leaves the temporary file for its destructor to delete; after the
    // rename that name is no longer this object's to remove.
    file.setAutoRemove(false);
    return true;
}

// Climbs to the nearest existing folder, then creates the missing ones downwards. With only /a
// present, /a/b/c gives the list /a/b, /a/b/c. Folders that already exist keep their permissions.
bool makePrivatePath(const QString &path)
{
    QStringList missing;
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo::exists(folder)) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        // The root is its own parent, so the climb must end here or it would loop forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    const QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &created : std::as_const(missing)) {
        // Made with the owner's rights from the start; another process may
        // have made it meanwhile, and then it is left as it is.
        if (!QDir().mkdir(created, ownerOnly) && !QFileInfo(created).isDir())
            return false;
    }
    // An existing path skips both loops and may be a plain file, so the outcome is checked here.
    return QFileInfo(path).isDir();
}

} // namespace FileIo
