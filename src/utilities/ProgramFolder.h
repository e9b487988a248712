// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The folder of the program's own files (the trusted certificates, the
// recipients' fields) beside its settings file: ~/.config/tarnwick/ for
// ~/.config/tarnwick.ini, which stays where users and older versions have it.
namespace ProgramFolder {

// "<settings file's folder>/<settings file's base name>".
QString forSettings(const QString &settingsPath);

// The accepted server certificates kept for the settings file at settingsPath.
QString trustedCertificatesFor(const QString &settingsPath);

// The program's data folder (password key, results, drafts):
// $XDG_DATA_HOME/tarnwick, or ~/.local/share/tarnwick.
QString dataFolder();

// The program's state folder (the journals of the runs): $XDG_STATE_HOME/tarnwick,
// or ~/.local/state/tarnwick when XDG_STATE_HOME is unset or not absolute.
QString stateFolder();

// Creates the folder filePath lies in when it is missing; the folders made
// are the owner's alone (see FileIo::makePrivatePath). False when it cannot
// be made.
bool ensureFor(const QString &filePath);

// Moves a file an older version kept at oldPath to newPath, once: only when
// newPath does not exist yet, and by one rename, so at every moment the
// file is in one of the two places. A folder moves the same way, whole.
// False (with a reason) when it stays.
bool moveOnce(const QString &oldPath, const QString &newPath, QString *error = nullptr);

} // namespace ProgramFolder
