// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PasswordVault.h"
#include "TemporarySettingsHome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The fixture of the settings tests: a fresh temporary settings home for
// every test function, the vault that keeps its password key in a file
// there, and the path and raw bytes of a settings file in it.
class SettingsTestHome
{
public:
    // Replaces the previous test's home; false when no temporary folder
    // could be made.
    bool setUp();
    // Drops the vault and puts the environment back.
    void tearDown();

    QString root() const { return m_home->root(); }
    QString configDir() const { return m_home->configDir(); }
    PasswordVault *vault() const { return m_vault.get(); }
    QString iniPath() const;

    QByteArray readIni() const;
    bool writeIni(const QByteArray &bytes) const;

private:
    std::unique_ptr<TemporarySettingsHome> m_home;
    std::unique_ptr<PasswordVault> m_vault;
};

// The keys of a settings file's lines in file order; section headers and
// comments count as keys of their own.
QStringList keysOf(const QByteArray &bytes);
// The value on the first line of a key; "<absent>" when there is none.
QByteArray valueOf(const QByteArray &bytes, const QByteArray &key);
