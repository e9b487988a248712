// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "AddressUtils.h"
#include "InlinePictures.h"
#include "InterruptedRun.h"
#include "LetterForRecipient.h"
#include "LetterFormatting.h"
#include "LetterParts.h"
#include "MailMessage.h"
#include "MailingRun.h"
#include "MainWindow.h"
#include "MergeFields.h"
#include "OAuthSignInPanel.h"
#include "PasswordVault.h"
#include "PreviewDialog.h"
#include "Prompter.h"
#include "RecipientListEditor.h"
#include "RunComposition.h"
#include "RunJournal.h"
#include "SendToRecipient.h"
#include "SettingsDialog.h"
#include "StopSignals.h"
#include "TokenKeeper.h"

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
    // The same run as tarnwick-send's: certificates beside the settings
    // file, the sign-in's tokens, the journal in the data folder.
    m_composition = std::make_unique<RunComposition>(m_store.path(), m_settings);
    if (!m_composition->trustStoreError().isEmpty())
        qWarning("%s", qUtf8Printable(m_composition->trustStoreError()));
    m_composition->setStoreErrorHandler([this](const QString &error) { m_prompter.showError(error); });
    // The provider ended the sign-in: the dialog says so at once, open or not.
    connect(&m_composition->tokens(), &TokenKeeper::signInRevoked, m_settingsDialog.get(),
        [this](const QString &refreshToken) { m_settingsDialog->oauthPanel()->signInRevoked(refreshToken); });
    m_run = m_composition->makeRun(m_settings, m_recipients, *m_mainWindow, m_prompter);
    m_run->setContinueAfterStop(true);
    m_mainWindow->setMailingRun(m_run.get());
    // One letter to the sender: nothing to go on with after a crash.
    m_testRun = m_composition->makeRun(m_settings, m_testRecipients, *m_mainWindow, m_prompter, false);
    m_mainWindow->setTestRun(m_testRun.get());
    m_mainWindow->setStartCheck([this](std::function<void()> start) { checkLetterFormat(std::move(start)); });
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
    m_run.reset();
    m_composition.reset();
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
        // The letter as the run makes it for this recipient, composed as the
        // run composes it, so the preview shows the parts that go out.
        // Addresses not yet filled in give stand-ins: they do not change how
        // the letter looks.
        LetterForRecipient letter;
        QString error;
        if (!letter.prepare(self->m_settings.subject, body, html, self->m_settings.unsubscribe, &error)
            || !letter.check({ fields }, &error))
            self->m_prompter.showMessage(error);
        const LetterForRecipient::Letter made = letter.render(fields);
        const MailSettings &settings = self->m_settings;
        DeliveryRequest request;
        request.subject = made.subject;
        request.body = made.body;
        request.html = html;
        request.baseFolder = self->m_mainWindow->baseFolder();
        const QString address = AddressUtils::recipientAddress(entry);
        request.recipientAddress
            = AddressUtils::isValidEmail(address) ? address : QStringLiteral("recipient@example.invalid");
        request.recipientName = AddressUtils::recipientName(entry);
        request.senderAddress = AddressUtils::isValidEmail(settings.senderAddress)
            ? settings.senderAddress
            : QStringLiteral("sender@example.invalid");
        request.senderName = settings.senderName;
        MailMessage message;
        if (!ComposeForRecipient(request, message, &error)) {
            self->m_prompter.showError(error);
            return;
        }
        if (!self->m_preview)
            self->m_preview = std::make_unique<PreviewDialog>(self->m_mainWindow.get());
        // The recipient's own files by name, or what keeps one from going.
        QStringList files;
        for (const PersonalAttachment &attachment : self->m_mainWindow->personalAttachments()) {
            const PersonalAttachment::File file = attachment.resolve(fields);
            files << (file.problem == PersonalAttachment::Problem::None ? file.name : file.reason);
        }
        self->m_preview->showLetter(entry.isEmpty() ? tr("(список получателей пуст)") : entry, made.subject,
            LetterParts::read(message.wireBytes()), files.join(u'\n'));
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
    checkLetterFormat([run = QPointer(m_testRun.get())] {
        if (run && !run->isActive())
            run->start();
    });
}

void Application::checkLetterFormat(std::function<void()> start)
{
    if (!m_settings.subject.trimmed().isEmpty()) {
        checkHtmlFormat(std::move(start));
        return;
    }
    // Spam filters count a letter without a subject against it.
    QPointer<Application> self(this);
    m_prompter.openConfirm(tr("Письмо без темы"),
        tr("У письма нет темы. Письма без темы спам-фильтры часто считают спамом. Укажите тему в "
           "Сервис → Настройки или отправьте письмо без неё."),
        tr("Отправить без темы"), [self, start = std::move(start)](bool send) {
            if (self && send)
                self->checkHtmlFormat(start);
        });
}

void Application::checkHtmlFormat(std::function<void()> start)
{
    if (m_settings.sendAsHtml) {
        checkLetterSize(std::move(start));
        return;
    }
    QPointer<Application> self(this);
    m_mainWindow->requestBody(true, [self, start = std::move(start)](const QString &body) {
        if (!self)
            return;
        if (!LetterFormatting::isFormatted(body)) {
            start();
            return;
        }
        switch (self->m_prompter.askYesNoCancel(tr("Формат письма"),
            tr("Письмо оформлено (картинки, ссылки, шрифты), но будет отправлено простым текстом — "
               "оформление пропадёт. Отправить как HTML?"))) {
        case Prompter::Choice::Yes: {
            // As if ticked in the settings: this run and the next ones.
            MailSettings html = self->m_settings;
            html.sendAsHtml = true;
            self->applySettings(html);
            self->checkLetterSize(start);
            break;
        }
        case Prompter::Choice::No:
            start();
            break;
        case Prompter::Choice::Cancel:
            break;
        }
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
        if (pictures * 4 / 3 <= usualLimit) {
            start();
            return;
        }
        self->m_prompter.openYesNo(tr("Большое письмо"),
            tr("Картинки в письме занимают %1 МБ: письмо больше 10 МБ, и многие почтовые серверы "
               "его не примут. Уменьшите картинки или уберите часть из них. Всё равно отправить?")
                .arg(QString::number(double(pictures * 4 / 3) / 1e6, 'f', 1)),
            [start](bool yes) {
                if (yes)
                    start();
            });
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

void Application::offerInterruptedRun()
{
    const std::optional<InterruptedRun> interrupted
        = InterruptedRun::findLatest(RunComposition::journalFolder());
    if (!interrupted)
        return;
    QPointer<Application> self(this);
    m_prompter.openYesNo(
        tr("Прерванная рассылка"), interrupted->offerText(), [self, run = *interrupted](bool yes) {
            if (!self)
                return;
            QString error;
            if (!yes) {
                // Left for later: offered again at the next start, and
                // tarnwick-send --resume goes on with it too.
                self->m_mainWindow->appendReportLine(
                    tr("> Прерванная рассылка сохранена: её можно продолжить при следующем запуске программы "
                       "или командой tarnwick-send --resume."));
                return;
            }
            if (self->m_run->isActive())
                return;
            if (const qint64 pid = run.runningProcess(); pid != 0) {
                self->m_prompter.showError(RunJournal::stillRunningText(pid));
                return;
            }
            if (!run.matchesList(InterruptedRun::listDigestOf(self->m_recipients.entries()), &error)) {
                self->m_prompter.showError(error);
                return;
            }
            run.checkRowsToSend(self->m_recipients, false);
            self->m_run->continueInterrupted(run, false);
            self->m_mainWindow->appendReportLine(
                tr("> Рассылка продолжается: отмечены адресаты, которым письмо ещё не отправлялось (%1).")
                    .arg(self->m_recipients.checkedCount()));
            // Through the Start command, its checks included, once the
            // letter is back in the editor.
            self->m_mainWindow->startMailingWhenReady();
        });
}
