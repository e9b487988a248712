// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SettingsSnapshot.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>

#include <memory>

#include "PasswordVault.h"

// The program's settings file over one run of the program: loaded once at
// start, saved whenever the settings are applied and at exit. A file that
// exists but could not be read at start is never saved over during that run,
// so the defaults shown meanwhile cannot replace what it holds.
class SettingsStore
{
    Q_DECLARE_TR_FUNCTIONS(SettingsStore)
public:
    // path empty: the user's settings file. vault null: the user's vault,
    // made on first use.
    explicit SettingsStore(const QString &path = QString(), std::unique_ptr<PasswordVault> vault = {});
    ~SettingsStore();
    Q_DISABLE_COPY_MOVE(SettingsStore)

    QString path() const { return m_path; }

    // Fills snapshot from the file. No file leaves snapshot as it is (the
    // defaults of a new setup), but for HTML sending, which a new setup has
    // on, and succeeds. False with a message for the
    // user (a whole Russian sentence naming the file) when it cannot be read.
    bool load(SettingsSnapshot *snapshot, QString *error = nullptr);
    // Writes the snapshot, keeping whatever else the file holds. False with
    // a message for the user; a password that cannot be sealed keeps its old
    // stored value while the rest is saved.
    bool save(const SettingsSnapshot &snapshot, QString *error = nullptr);

private:
    PasswordVault &vault();
    // Files that older versions kept loose beside the settings file go into
    // the program's folder (ProgramFolder), once.
    void moveOldFiles() const;

    QString m_path;
    std::unique_ptr<PasswordVault> m_vault;
    bool m_unreadable = false;
    // Stored passwords that could not be opened at load: kept until the user
    // types new ones.
    QSet<QString> m_unopenedPasswords;
};
