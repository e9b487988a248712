// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemporarySettingsHome.h"

#include <QDir>

namespace {

// Keeps the old values of four environment variables and puts them back through restore(). The
// constructor's initialisers read them before its body overwrites anything, and the destructor
// undoes all four, so nested objects must end in reverse order.
void restore(const char *name, bool had, const QByteArray &value)
{
    // qgetenv() gives an empty array for an unset variable and for an empty one; the flag tells
    // them apart.
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}

} // namespace

TemporarySettingsHome::TemporarySettingsHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldState(qgetenv("XDG_STATE_HOME"))
    , m_oldBus(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    , m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    , m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    , m_hadState(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    , m_hadBus(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
{
    // The folders are made before the variables name them.
    QDir().mkpath(configDir());
    QDir().mkpath(dataDir());
    QDir().mkpath(stateDir());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir()));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TemporarySettingsHome::~TemporarySettingsHome()
{
    restore("XDG_CONFIG_HOME", m_hadConfig, m_oldConfig);
    restore("XDG_DATA_HOME", m_hadData, m_oldData);
    restore("XDG_STATE_HOME", m_hadState, m_oldState);
    restore("DBUS_SESSION_BUS_ADDRESS", m_hadBus, m_oldBus);
}
