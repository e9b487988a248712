// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's controls to and from the settings file.
#include "TForm2.h"

#include "LabeledEdit.h"
#include "ListWidgetItems.h"
#include "PasswordVault.h"
#include "Prompter.h"
#include "SettingsFile.h"
#include "SettingsSnapshot.h"
#include "TForm1.h"

#include <QCheckBox>
#include <QListWidget>

PasswordVault &TForm2::vault()
{
    if (!m_vault)
        m_vault = std::make_unique<PasswordVault>();
    return *m_vault;
}

bool TForm2::LoadSettings()
{
    SettingsFile file(SettingsFile::defaultPath(), &vault());
    if (!file.exists())
        return true;
    QString error;
    if (!file.load(&error)) {
        // Saving over a file that could not be read would lose what it
        // holds; it is left alone for the rest of this run.
        m_settingsUnreadable = true;
        m_form1.prompter().showError(
            QStringLiteral("Не удалось прочитать настройки из файла \"%1\": %2").arg(file.path(), error));
        return false;
    }
    const SettingsSnapshot snapshot = SettingsSnapshot::read(file);

    CheckBox1->setChecked(snapshot.auth);
    CheckBox1Click();
    CheckBox2->setChecked(snapshot.saveAsHtml);
    // Walked in creation order: setting the address derives the login and
    // the host, which come later in the walk and so end up as stored.
    for (int position = 0; position < m_components.size(); ++position) {
        if (auto *edit = qobject_cast<LabeledEdit *>(m_components.at(position)))
            edit->setText(snapshot.edits.value(position));
    }
    CheckListBox1->clear();
    for (const QString &entry : snapshot.recipients)
        addRecipient(entry, false);
    return true;
}

bool TForm2::SaveSettings()
{
    SettingsFile file(SettingsFile::defaultPath(), &vault());
    QString error;
    if (m_settingsUnreadable) {
        m_form1.prompter().showError(
            QStringLiteral("Настройки не сохранены: файл \"%1\" не удалось прочитать при запуске, "
                           "и он оставлен без изменений.")
                .arg(file.path()));
        return false;
    }
    // Loading first keeps whatever else the file holds.
    if (!file.load(&error)) {
        m_form1.prompter().showError(
            QStringLiteral("Не удалось прочитать настройки из файла \"%1\": %2").arg(file.path(), error));
        return false;
    }

    SettingsSnapshot snapshot;
    snapshot.auth = CheckBox1->isChecked();
    snapshot.saveAsHtml = CheckBox2->isChecked();
    for (int position = 0; position < m_components.size(); ++position) {
        if (const auto *edit = qobject_cast<const LabeledEdit *>(m_components.at(position)))
            snapshot.edits.insert(position, edit->text());
    }
    snapshot.recipients = ListWidgetItems::texts(CheckListBox1);

    bool ok = true;
    if (!snapshot.write(file, &error)) {
        ok = false;
        m_form1.prompter().showError(QStringLiteral("Пароль не сохранен: %1").arg(error));
    }
    if (!file.save(&error)) {
        m_form1.prompter().showError(
            QStringLiteral("Не удалось сохранить настройки в файл \"%1\": %2").arg(file.path(), error));
        return false;
    }
    return ok;
}
