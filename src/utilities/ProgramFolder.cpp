// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramFolder.h"

#include "FileIo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ProgramFolder {

QString forSettings(const QString &settingsPath)
{
    const QFileInfo settings(settingsPath);
    return settings.absolutePath() + u'/' + settings.completeBaseName();
}

QString trustedCertificatesFor(const QString &settingsPath)
{
    return forSettings(settingsPath) + u"/trusted-certificates.json"_s;
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/tarnwick"_s;
}

QString stateFolder()
{
    // Qt 6.4 has no state location; this is the XDG Base Directory rule.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + u"/.local/state"_s;
    return QDir::cleanPath(stateHome) + u"/tarnwick"_s;
}

bool ensureFor(const QString &filePath)
{
    return FileIo::makePrivatePath(QFileInfo(filePath).absolutePath());
}

bool moveOnce(const QString &oldPath, const QString &newPath, QString *error)
{
    if (!QFileInfo::exists(oldPath) || QFileInfo::exists(newPath))
        return true;
    if (!ensureFor(newPath)) {
        if (error) {
            *error = QCoreApplication::translate("ProgramFolder",
                "Не удалось создать папку «%1»: проверьте права доступа к папкам на пути к ней.")
                         .arg(QFileInfo(newPath).absolutePath());
        }
        return false;
    }
    // renameat2 with RENAME_NOREPLACE: atomic, and a file that appeared at
    // newPath meanwhile is never overwritten. Nothing is ever copied: a move
    // to another file system fails (EXDEV) and leaves the file where it is.
    const QByteArray from = QFile::encodeName(oldPath);
    const QByteArray to = QFile::encodeName(newPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without that flag: a hard link is just as safe.
    if ((errno == EINVAL || errno == ENOSYS) && ::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST)
        return true; // the newer file wins; the old one stays where it was
    if (error) {
        *error = QCoreApplication::translate(
            "ProgramFolder", "Не удалось перенести файл «%1» в «%2»: %3. Перенесите его вручную.")
                     .arg(oldPath, newPath, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return false;
}

} // namespace ProgramFolder
