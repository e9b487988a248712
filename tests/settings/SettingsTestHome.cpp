// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsTestHome.h"

#include <QFile>

// Gives each settings test its own home folder and vault, and reads and writes the ini file as raw
// bytes. setUp must succeed before the path methods are used, since they go through m_home. The
// free functions then pick keys and values out of those bytes by line.
bool SettingsTestHome::setUp()
{
    // The assignment below builds the new home before it destroys an old one, so the old one must
    // be gone first.
    tearDown();
    m_home = std::make_unique<TemporarySettingsHome>();
    if (!m_home->isValid())
        return false;
    m_vault
        = std::make_unique<PasswordVault>(PasswordVault::KeyStore::File, PasswordVault::defaultKeyFilePath());
    return true;
}

void SettingsTestHome::tearDown()
{
    m_vault.reset();
    m_home.reset();
}

QString SettingsTestHome::iniPath() const
{
    return m_home->configDir() + QStringLiteral("/tarnwick.ini");
}

QByteArray SettingsTestHome::readIni() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SettingsTestHome::writeIni(const QByteArray &bytes) const
{
    QFile file(iniPath());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList keysOf(const QByteArray &bytes)
{
    QStringList keys;
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype equals = trimmed.indexOf('=');
        keys.append(QString::fromLatin1(equals < 0 ? trimmed : trimmed.left(equals)));
    }
    return keys;
}

QByteArray valueOf(const QByteArray &bytes, const QByteArray &key)
{
    for (const QByteArray &line : bytes.split('\n')) {
        // The '=' is part of the match, so "T1" does not find "T10=x".
        if (line.startsWith(key + '='))
            return line.trimmed().mid(key.size() + 1);
    }
    return QByteArray("<absent>");
}
