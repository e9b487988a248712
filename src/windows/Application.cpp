// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "CertificateTrustStore.h"
#include "MailingRun.h"
#include "MainWindow.h"
#include "PasswordVault.h"
#include "Prompter.h"
#include "SettingsDialog.h"
#include "SmtpDelivery.h"

#include <QAction>
#include <QPointer>

Application::Application(Prompter &prompter, const QString &settingsPath)
    : m_prompter(prompter)
    , m_store(settingsPath)
{
    SettingsSnapshot stored;
    QString error;
    if (m_store.load(&stored, &error)) {
        m_settings = stored.mail;
        m_recipients.setEntries(stored.recipients, stored.recipientFields);
    }

    m_mainWindow = std::make_unique<MainWindow>(m_prompter, m_fileDialogs);
    m_settingsDialog = std::make_unique<SettingsDialog>(
        m_settings, m_recipients, m_prompter, m_fileDialogs, m_mainWindow.get());
    m_delivery = std::make_unique<SmtpDelivery>();
    m_run = std::make_unique<MailingRun>(m_settings, m_recipients, *m_mainWindow, *m_delivery, m_prompter);
    // Certificates the user chose to trust, beside the settings file.
    m_trustStore = std::make_unique<CertificateTrustStore>(CertificateTrustStore::pathBeside(m_store.path()));
    QString trustError;
    if (!m_trustStore->load(&trustError))
        qWarning("%s", qUtf8Printable(trustError));
    m_run->setTrustStore(m_trustStore.get());
    m_mainWindow->setMailingRun(m_run.get());

    // A locked keyring may ask the user for its password before it answers.
    PasswordVault::setWaitNotifier([window = QPointer(m_mainWindow.get())](bool waiting) {
        if (window)
            window->setStatusText(waiting ? tr("Ожидание хранилища паролей… Разблокируйте связку ключей, "
                                               "если система просит пароль.")
                                          : tr(" Готово"));
    });
    connect(m_mainWindow.get(), &MainWindow::settingsRequested, this, &Application::showSettings);
    connect(m_settingsDialog.get(), &SettingsDialog::applied, this, &Application::applySettings);
    connect(m_settingsDialog.get(), &SettingsDialog::resetRequested, m_mainWindow.get(), [this] {
        m_mainWindow->actionClearLetter()->trigger();
        m_mainWindow->actionClearAttachments()->trigger();
    });
    connect(m_run.get(), &MailingRun::sendingActiveChanged, m_settingsDialog.get(),
        &SettingsDialog::setRunActive);
    connect(m_run.get(), &MailingRun::currentRecipientChanged, m_settingsDialog.get(),
        &SettingsDialog::selectRecipient);

    if (!error.isEmpty())
        m_prompter.showError(error);
}

Application::~Application()
{
    PasswordVault::setWaitNotifier({});
    // The run and its delivery go first: a delivery still under way is cut
    // short before the windows it reports to disappear.
    m_run.reset();
    m_delivery.reset();
    saveSettings();
}

void Application::showSettings()
{
    // Window-modal without a nested wait: the run goes on meanwhile.
    m_settingsDialog->setSettings(m_settings);
    m_settingsDialog->open();
}

void Application::applySettings(const MailSettings &settings)
{
    m_settings = settings;
    saveSettings();
}

bool Application::saveSettings()
{
    QString error;
    SettingsSnapshot snapshot;
    snapshot.mail = m_settings;
    snapshot.recipients = m_recipients.entries();
    snapshot.recipientFields = m_recipients.allFields();
    if (m_store.save(snapshot, &error))
        return true;
    m_prompter.showError(error);
    return false;
}
