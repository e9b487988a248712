// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points the settings directory (XDG_CONFIG_HOME), the user's data directory
// (XDG_DATA_HOME) and state directory (XDG_STATE_HOME, the run journals) at
// fresh temporary folders and hides the session bus, so the password key
// lives in a file there; everything is put back when the object goes.
class TemporarySettingsHome
{
public:
    TemporarySettingsHome();
    ~TemporarySettingsHome();
    Q_DISABLE_COPY_MOVE(TemporarySettingsHome)

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig, m_oldData, m_oldState, m_oldBus;
    bool m_hadConfig, m_hadData, m_hadState, m_hadBus;
};
