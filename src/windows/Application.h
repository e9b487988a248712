// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileDialogs.h"
#include "MailSettings.h"
#include "RecipientList.h"
#include "SettingsStore.h"

#include <QObject>

#include <memory>

class CertificateTrustStore;
class MailingRun;
class MainWindow;
class Prompter;
class SettingsDialog;
class SmtpDelivery;

// The program as a whole: it loads the settings and the recipient list, owns
// them and the mailing run, builds the two windows over them and wires them
// together, and saves the settings when they are applied and at exit.
class Application : public QObject
{
    Q_OBJECT
public:
    // settingsPath empty: the user's settings file.
    explicit Application(Prompter &prompter, const QString &settingsPath = QString());
    ~Application() override;

    MainWindow &mainWindow() const { return *m_mainWindow; }
    SettingsDialog &settingsDialog() const { return *m_settingsDialog; }
    MailingRun &mailingRun() const { return *m_run; }
    RecipientList &recipients() { return m_recipients; }
    const MailSettings &settings() const { return m_settings; }

    void showSettings();
    // Writes the applied settings and the list to the settings file; errors
    // are shown to the user.
    bool saveSettings();

private:
    void applySettings(const MailSettings &settings);

    Prompter &m_prompter;
    SettingsStore m_store;
    MailSettings m_settings;
    RecipientList m_recipients;
    FileDialogs m_fileDialogs;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<SettingsDialog> m_settingsDialog;
    std::unique_ptr<CertificateTrustStore> m_trustStore;
    std::unique_ptr<SmtpDelivery> m_delivery;
    std::unique_ptr<MailingRun> m_run;
};
