// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "AddressUtils.h"
#include "CertificateTrustStore.h"
#include "InlinePictures.h"
#include "LetterTemplate.h"
#include "MailingRun.h"
#include "MainWindow.h"
#include "MergeCheck.h"
#include "MergeFields.h"
#include "PasswordVault.h"
#include "PreviewDialog.h"
#include "Prompter.h"
#include "RecipientListEditor.h"
#include "SettingsDialog.h"
#include "SmtpDelivery.h"
#include "StopSignals.h"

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
    // «Одновременных соединений»: one more delivery per extra connection.
    m_run->setDeliveryFactory([] { return std::make_unique<SmtpDelivery>(); });
    m_mainWindow->setMailingRun(m_run.get());
    m_testDelivery = std::make_unique<SmtpDelivery>();
    m_testRun = std::make_unique<MailingRun>(
        m_settings, m_testRecipients, *m_mainWindow, *m_testDelivery, m_prompter);
    m_testRun->setTrustStore(m_trustStore.get());
    m_mainWindow->setTestRun(m_testRun.get());
    m_mainWindow->setStartCheck([this](std::function<void()> start) { checkLetterSize(std::move(start)); });
    connect(m_mainWindow.get(), &MainWindow::previewRequested, this, &Application::showPreview);
    connect(m_mainWindow.get(), &MainWindow::testLetterRequested, this, &Application::sendTestLetter);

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

    // Told to end, the program ends as a close would: a run stops, the
    // settings and the draft are saved; nobody is there to be asked.
    m_stopSignals = std::make_unique<StopSignals>();
    connect(m_stopSignals.get(), &StopSignals::stopRequested, m_mainWindow.get(),
        &MainWindow::closeWithoutAsking);

    if (!error.isEmpty())
        m_prompter.showError(error);
}

Application::~Application()
{
    m_stopSignals.reset();
    PasswordVault::setWaitNotifier({});
    // The runs and their deliveries go first: a delivery still under way is
    // cut short before the windows it reports to disappear.
    m_testRun.reset();
    m_testDelivery.reset();
    m_run.reset();
    m_delivery.reset();
    m_preview.reset();
    saveSettings();
}

void Application::showSettings()
{
    // Window-modal without a nested wait: the run goes on meanwhile.
    m_settingsDialog->setSettings(m_settings);
    m_settingsDialog->open();
}

int Application::chosenRecipient() const
{
    const int selected = m_settingsDialog->recipientEditor()->currentEntry();
    if (selected >= 0)
        return selected;
    for (int row = 0; row < m_recipients.count(); ++row) {
        if (m_recipients.isChecked(row))
            return row;
    }
    return m_recipients.count() > 0 ? 0 : -1;
}

void Application::showPreview()
{
    const int row = chosenRecipient();
    const QString entry = m_recipients.entry(row);
    const MergeFields fields = MergeFields::forEntry(entry, m_recipients.fields(row));
    const bool html = m_settings.sendAsHtml;
    QPointer<Application> self(this);
    m_mainWindow->requestBody(html, [self, entry, fields, html](const QString &body) {
        if (!self)
            return;
        const LetterTemplate subject
            = LetterTemplate::parse(self->m_settings.subject, LetterTemplate::Kind::Subject);
        const LetterTemplate letter = LetterTemplate::parse(
            body, html ? LetterTemplate::Kind::Html : LetterTemplate::Kind::PlainText);
        const MergeCheck check = MergeCheck::check({ subject, letter }, { fields });
        if (!check.ok())
            self->m_prompter.showMessage(check.message());
        if (!self->m_preview)
            self->m_preview = std::make_unique<PreviewDialog>(self->m_mainWindow.get());
        self->m_preview->showLetter(entry.isEmpty() ? tr("(список получателей пуст)") : entry,
            subject.render(fields), letter.render(fields), html);
        self->m_preview->open();
    });
}

void Application::sendTestLetter()
{
    if (m_run->isActive() || m_testRun->isActive())
        return;
    if (!AddressUtils::isValidEmail(m_settings.senderAddress)) {
        m_prompter.showMessage(tr("Пробное письмо уходит на ваш адрес: сперва укажите его в настройках."));
        return;
    }
    // The sender's own address, with the chosen recipient's name and fields.
    const int row = chosenRecipient();
    const QString name = row >= 0 ? AddressUtils::recipientName(m_recipients.entry(row)) : QString();
    const QString entry
        = name.isEmpty() ? m_settings.senderAddress : m_settings.senderAddress + u'[' + name + u']';
    m_testRecipients.setImported({ entry }, { m_recipients.fields(row) });
    checkLetterSize([run = QPointer(m_testRun.get())] {
        if (run && !run->isActive())
            run->start();
    });
}

void Application::checkLetterSize(std::function<void()> start)
{
    if (!m_settings.sendAsHtml) {
        start();
        return;
    }
    QPointer<Application> self(this);
    m_mainWindow->requestBody(true, [self, start = std::move(start)](const QString &body) {
        if (!self)
            return;
        constexpr qint64 usualLimit = 10 * 1000 * 1000;
        // Pictures go base64-encoded: four bytes for every three.
        const qint64 pictures = InlinePictures::totalSize(body, self->m_mainWindow->baseFolder());
        if (pictures * 4 / 3 > usualLimit
            && !self->m_prompter.askYesNo(tr("Большое письмо"),
                tr("Картинки в письме занимают %1 МБ: письмо больше 10 МБ, и многие почтовые серверы "
                   "его не примут. Уменьшите картинки или уберите часть из них. Всё равно отправить?")
                    .arg(QString::number(double(pictures * 4 / 3) / 1e6, 'f', 1))))
            return;
        start();
    });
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
