// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsStore.h"

#include "PasswordVault.h"
#include "ProgramFolder.h"
#include "RecipientFieldsFile.h"
#include "SettingsFile.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

SettingsStore::SettingsStore(const QString &path, std::unique_ptr<PasswordVault> vault)
    : m_path(path.isEmpty() ? SettingsFile::defaultPath() : path)
    , m_vault(std::move(vault))
{ }

SettingsStore::~SettingsStore() = default;

PasswordVault &SettingsStore::vault()
{
    // Made on first use: finding the key may wait for the desktop's secret store.
    if (!m_vault)
        m_vault = std::make_unique<PasswordVault>();
    return *m_vault;
}

void SettingsStore::moveOldFiles() const
{
    const QFileInfo settings(m_path);
    const QString folder = settings.absolutePath() + u'/';
    const std::pair<QString, QString> moves[] = {
        { folder + u"trusted-certificates.json"_s, ProgramFolder::trustedCertificatesFor(m_path) },
        { folder + settings.completeBaseName() + u"-fields.json"_s, RecipientFieldsFile::pathFor(m_path) },
    };
    for (const auto &[from, to] : moves) {
        QString error;
        if (!ProgramFolder::moveOnce(from, to, &error))
            qWarning("%s", qUtf8Printable(error));
    }
}

bool SettingsStore::load(SettingsSnapshot *snapshot, QString *error)
{
    moveOldFiles();
    SettingsFile file(m_path, &vault());
    if (!file.exists()) {
        // A first start: letters from the editor keep their formatting and
        // pictures. A stored file keeps its own choice.
        snapshot->mail.sendAsHtml = true;
        return true;
    }
    QString reason;
    if (!file.load(&reason)) {
        m_unreadable = true;
        if (error)
            *error = reason;
        return false;
    }
    *snapshot = SettingsSnapshot::read(file);
    m_unopenedPasswords = snapshot->unopenedPasswords;
    // The fields of imported entries; a damaged fields file costs the fields,
    // never the list.
    if (!RecipientFieldsFile::read(
            RecipientFieldsFile::pathFor(m_path), snapshot->recipients, &snapshot->recipientFields, &reason))
        qWarning("%s", qUtf8Printable(reason));
    return true;
}

bool SettingsStore::save(const SettingsSnapshot &snapshot, QString *error)
{
    if (m_unreadable) {
        if (error)
            *error = tr("Настройки не сохранены: файл «%1» не удалось прочитать при запуске, и он оставлен "
                        "без изменений. Проверьте права доступа к файлу и перезапустите программу.")
                         .arg(m_path);
        return false;
    }
    SettingsFile file(m_path, &vault());
    QString reason;
    // Loading first keeps whatever else the file holds.
    if (!file.load(&reason)) {
        if (error)
            *error = reason;
        return false;
    }
    QString sealError;
    SettingsSnapshot written = snapshot;
    written.unopenedPasswords = m_unopenedPasswords;
    const bool sealed = written.write(file, &sealError);
    if (!file.save(&reason)) {
        if (error)
            *error = reason;
        return false;
    }
    if (!RecipientFieldsFile::write(
            RecipientFieldsFile::pathFor(m_path), snapshot.recipients, snapshot.recipientFields, &reason)) {
        if (error)
            *error = tr("Не удалось сохранить поля адресатов: %1").arg(reason);
        return false;
    }
    // A password typed since replaces the one that could not be opened.
    for (const SettingsSnapshot::Key &key : SettingsSnapshot::keys()) {
        if (key.kind == SettingsSnapshot::Key::Kind::Password && !(snapshot.mail.*key.text).isEmpty())
            m_unopenedPasswords.remove(QLatin1StringView(key.name));
    }
    if (!sealed) {
        if (error)
            *error = tr("Новый пароль не сохранен, в файле настроек оставлен прежний. %1").arg(sealError);
        return false;
    }
    return true;
}
