// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include "AttachmentList.h"
#include "EditorDocument.h"
#include "FileDialogs.h"
#include "LetterDraft.h"
#include "LetterToolbar.h"
#include "MailingRun.h"
#include "MessageEditor.h"
#include "ScheduledStart.h"
#include "TextLines.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {
// Starting sizes of the window's areas, in pixels at the usual font.
constexpr int StartWidth = 672;
constexpr int LetterHeight = 294;
constexpr int LetterMinimumHeight = 100;
constexpr int AttachmentRows = 3;
constexpr int ReportRows = 5;
constexpr int ProgressPanelWidth = 200;

QGroupBox *groupWith(const QString &caption, QWidget *content)
{
    auto *group = new QGroupBox(caption);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(content);
    return group;
}

// A list high enough for this many rows of its font.
void fitRows(QAbstractItemView *view, int rows)
{
    const int rowHeight = view->fontMetrics().height() + 2;
    view->setMinimumHeight(rowHeight * rows + 2 * view->frameWidth());
    view->setMaximumHeight(rowHeight * rows + 2 * view->frameWidth());
}
} // namespace

MainWindow::MainWindow(Prompter &prompter, FileDialogs &fileDialogs, QWidget *parent)
    : QMainWindow(parent)
    , m_prompter(prompter)
    , m_fileDialogs(fileDialogs)
    , m_title(QStringLiteral("Tarnwick v1.8"))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(m_title);
    m_scheduledStart = new ScheduledStart(this);
    m_scheduledStart->setObjectName(QStringLiteral("scheduledStart"));
    connect(m_scheduledStart, &ScheduledStart::due, this, &MainWindow::startMailing);
    connect(m_scheduledStart, &ScheduledStart::scheduledChanged, this, &MainWindow::showScheduledStart);

    createActions();
    createMenus();
    createToolBar();
    createCentralArea();
    createStatusBar();
    updateCommandStates();

    resize(sizeHint().expandedTo(QSize(StartWidth, LetterHeight * 2)));
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    openBlankLetter();
}

MainWindow::~MainWindow()
{
    QString error;
    if (!m_draft->flush(&error))
        qWarning("%s", qUtf8Printable(error));
}

void MainWindow::createActions()
{
    const auto action = [this](QAction *&member, const char *name, const QString &caption, auto slot) {
        member = new QAction(caption, this);
        member->setObjectName(QLatin1String(name));
        connect(member, &QAction::triggered, this, slot);
        return member;
    };
    action(m_actionLoadLetter, "actionLoadLetter", tr("Загрузить"), &MainWindow::loadLetter);
    action(
        m_actionSaveLetterAsText, "actionSaveLetterAsText", tr("Сохранить"), &MainWindow::saveLetterAsText);
    action(m_actionStopLoading, "actionStopLoading", tr("Остановить загрузку"), &MainWindow::stopLoading);
    action(m_actionRefreshLetter, "actionRefreshLetter", tr("Обновить"), &MainWindow::refreshLetter);
    action(m_actionImportLetter, "actionImportLetter", tr("Импорт"), &MainWindow::importLetter);
    action(m_actionExportLetter, "actionExportLetter", tr("Эспорт"), &MainWindow::exportLetter);
    action(m_actionClearLetter, "actionClearLetter", tr("Очистить"), &MainWindow::clearLetter);

    action(m_actionAddAttachments, "actionAddAttachments", tr("Добавить"), &MainWindow::addAttachments);
    action(m_actionAddPersonalAttachment, "actionAddPersonalAttachment",
        tr("Добавить персональное вложение…"), &MainWindow::addPersonalAttachment);
    m_actionAddPersonalAttachment->setToolTip(
        tr("Каждому адресату свой файл из одной папки, например «Счёт {{Номер}}.pdf»"));
    action(m_actionRemoveAttachment, "actionRemoveAttachment", tr("Удалить"), &MainWindow::removeAttachment);
    action(m_actionClearAttachments, "actionClearAttachments", tr("Очистить"), &MainWindow::clearAttachments);

    action(m_actionSaveReport, "actionSaveReport", tr("Сохранить"), &MainWindow::saveReport);
    action(m_actionClearReport, "actionClearReport", tr("Очистить"), &MainWindow::clearReport);

    action(m_actionShowSettings, "actionShowSettings", tr("Настройки"), &MainWindow::settingsRequested);
    m_actionShowSettings->setToolTip(tr("Настройки"));
    m_actionShowSettings->setIcon(m_icons.icon(ImageList::Gear));
    action(m_actionStartMailing, "actionStartMailing", tr("Пуск"), &MainWindow::startMailing);
    m_actionStartMailing->setToolTip(tr("Отсылка письма"));
    m_actionStartMailing->setIcon(m_icons.icon(ImageList::EnvelopeSend));
    action(m_actionStartMailingAt, "actionStartMailingAt", tr("Начать в…"), &MainWindow::startMailingAt);
    m_actionStartMailingAt->setToolTip(tr("Начать рассылку в выбранное время, пока программа открыта"));
    action(m_actionStopMailing, "actionStopMailing", tr("Стоп"), &MainWindow::stopMailing);
    m_actionStopMailing->setToolTip(tr("Остановка рассылки"));
    m_actionStopMailing->setIcon(m_icons.icon(ImageList::Stop));
    action(m_actionShowAbout, "actionShowAbout", tr("О программе"), &MainWindow::showAbout);
    action(m_actionMarkFailed, "actionMarkFailed", tr("Отметить неудачные"), &MainWindow::markFailed);
    action(m_actionPreview, "actionPreview", tr("Предпросмотр"), &MainWindow::previewRequested);
    m_actionPreview->setToolTip(tr("Письмо и тема так, как их получит выбранный адресат"));
    action(m_actionSendTestLetter, "actionSendTestLetter", tr("Пробное письмо"),
        &MainWindow::testLetterRequested);
    m_actionSendTestLetter->setToolTip(
        tr("Отправить письмо для выбранного адресата на ваш собственный адрес"));
    m_actionMarkFailed->setToolTip(
        tr("Отметить в списке адресатов только тех, кому письмо не ушло в прошлый раз"));

    // The main menu shows no pictures; they serve the toolbar.
    for (QAction *item : { m_actionShowSettings, m_actionStartMailing, m_actionStopMailing })
        item->setIconVisibleInMenu(false);
}

void MainWindow::createMenus()
{
    QMenu *message = menuBar()->addMenu(tr("Сообщение"));
    message->addActions({ m_actionLoadLetter, m_actionSaveLetterAsText });
    message->addSeparator();
    message->addAction(m_actionStopLoading);
    message->addSeparator();
    message->addAction(m_actionRefreshLetter);
    message->addSeparator();
    message->addActions({ m_actionImportLetter, m_actionExportLetter });
    message->addSeparator();
    message->addAction(m_actionClearLetter);

    QMenu *files = menuBar()->addMenu(tr("Файлы"));
    files->addActions({ m_actionAddAttachments, m_actionAddPersonalAttachment, m_actionRemoveAttachment });
    files->addSeparator();
    files->addAction(m_actionClearAttachments);

    menuBar()->addMenu(tr("Сервис"))->addAction(m_actionShowSettings);
    QMenu *sending = menuBar()->addMenu(tr("Отсылка"));
    sending->addActions({ m_actionStartMailing, m_actionStartMailingAt, m_actionStopMailing });
    sending->addSeparator();
    sending->addAction(m_actionMarkFailed);
    sending->addSeparator();
    sending->addActions({ m_actionPreview, m_actionSendTestLetter });
    menuBar()->addMenu(tr("Справка"))->addAction(m_actionShowAbout);

    m_reportMenu = new QMenu(this);
    m_reportMenu->addAction(m_actionSaveReport);
    m_reportMenu->addSeparator();
    m_reportMenu->addAction(m_actionClearReport);

    // The attachment list's popup holds the Files menu's own actions.
    m_attachmentMenu = new QMenu(this);
    m_attachmentMenu->addActions(
        { m_actionAddAttachments, m_actionAddPersonalAttachment, m_actionRemoveAttachment });
    m_attachmentMenu->addSeparator();
    m_attachmentMenu->addAction(m_actionClearAttachments);
}

void MainWindow::createToolBar()
{
    m_toolBar = addToolBar(tr("Панель инструментов"));
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_toolBar->setIconSize(QSize(ImageList::PictureSize, ImageList::PictureSize));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction *item : { m_actionShowSettings, m_actionStartMailing, m_actionStopMailing }) {
        m_toolBar->addSeparator();
        m_toolBar->addAction(item);
        if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(item)))
            button->setCursor(Qt::PointingHandCursor);
    }
}

void MainWindow::createCentralArea()
{
    m_letter = new EditorDocument;
    m_letter->setObjectName(QStringLiteral("letter"));
    m_letterCommands = std::make_unique<MessageEditor>(*m_letter, *this);
    connect(m_letterCommands.get(), &MessageEditor::busyChanged, this, [this](bool busy) {
        m_letterBusy = busy;
        updateCommandStates();
    });

    m_attachmentList = new AttachmentList;
    m_attachmentList->setObjectName(QStringLiteral("attachmentList"));
    m_attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_attachmentList, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_attachmentMenu->exec(m_attachmentList->viewport()->mapToGlobal(pos));
    });

    m_reportLog = new QListView;
    m_reportLog->setObjectName(QStringLiteral("reportLog"));
    m_reportLog->setModel(&m_reportLines);
    // New lines become rows together; the newest is then in view. It is not
    // selected: a highlight that always sits on the last line tells nothing,
    // and a line the user selected stays so.
    connect(&m_reportLines, &ReportLog::linesShown, this,
        [this] { m_reportLog->scrollTo(m_reportLines.index(m_reportLines.rowCount() - 1)); });
    m_reportLog->setSelectionMode(QAbstractItemView::SingleSelection);
    m_reportLog->setUniformItemSizes(true);
    m_reportLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette reportColours = m_reportLog->palette();
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        reportColours.setColor(group, QPalette::Base, Qt::black);
        reportColours.setColor(group, QPalette::Text, QColor(0x00, 0xff, 0x00));
    }
    m_reportLog->setPalette(reportColours);
    m_reportLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_reportLog, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &pos) { m_reportMenu->exec(m_reportLog->viewport()->mapToGlobal(pos)); });
    fitRows(m_attachmentList, AttachmentRows);
    fitRows(m_reportLog, ReportRows);

    m_letterToolbar = new LetterToolbar(*m_letter, m_prompter, this);
    m_letterToolbar->setObjectName(QStringLiteral("letterToolbar"));
    auto *letterArea = new QWidget;
    auto *letterLayout = new QVBoxLayout(letterArea);
    letterLayout->setContentsMargins(0, 0, 0, 0);
    letterLayout->setSpacing(0);
    letterLayout->addWidget(m_letterToolbar);
    letterLayout->addWidget(m_letter, 1);
    QGroupBox *letterGroup = groupWith(tr("Текст сообщения"), letterArea);
    letterGroup->setMinimumHeight(LetterMinimumHeight);

    // The letter and its attachments are kept as a draft, so that nothing
    // is lost when the program ends.
    m_draft = new LetterDraft(LetterDraft::defaultFolder(), this);
    connect(m_letter, &EditorDocument::contentsChanged, this, &MainWindow::saveDraftSoon);
    // Load, Import and Clear replace the letter; the draft follows.
    connect(m_letterCommands.get(), &MessageEditor::commandFinished, this, &MainWindow::saveDraftSoon);
    connect(m_draft, &LetterDraft::saveFailed, this,
        [this](const QString &reason) { setStatusText(tr(" Черновик не сохранён: %1").arg(reason)); });

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    layout->addWidget(letterGroup, 1);
    layout->addWidget(groupWith(tr("Присоединяемые файлы"), m_attachmentList));
    layout->addWidget(groupWith(tr("Отчет"), m_reportLog));
    setCentralWidget(central);
}

void MainWindow::createStatusBar()
{
    // The progress bar stands in the first panel, hidden until a load or a
    // mailing run shows it.
    auto *progressPanel = new QWidget;
    progressPanel->setFixedWidth(ProgressPanelWidth);
    auto *panelLayout = new QHBoxLayout(progressPanel);
    panelLayout->setContentsMargins(1, 1, 0, 1);
    m_progressBar = new QProgressBar(progressPanel);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(50);
    m_progressBar->setTextVisible(false);
    m_progressBar->setVisible(false);
    panelLayout->addWidget(m_progressBar);

    m_statusLabel = new QLabel(tr(" Готово"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Recipient entries and file names appear here: never as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);

    statusBar()->addWidget(progressPanel);
    statusBar()->addWidget(m_statusLabel, 1);
}

// The engine loads even the blank page asynchronously, so the charset line
// is written once the first document is there. Queued: the engine's queries
// cannot be answered from inside its own load callback.
void MainWindow::openBlankLetter()
{
    connect(
        m_letter, &EditorDocument::readyStateChanged, this,
        [this](int state) {
            if (m_firstDocumentSeen || state < EditorDocument::Interactive)
                return;
            m_firstDocumentSeen = true;
            if (!m_letter->hasDocument())
                return;
            // The charset line starts the report; the draft's line follows it.
            m_letter->requestSendingCharset([window = QPointer(this)](const QString &charset) {
                if (!window)
                    return;
                window->reportCharset(charset);
                window->restoreDraft();
            });
        },
        Qt::QueuedConnection);
    m_letter->navigate(QStringLiteral("about:blank"));
}

void MainWindow::restoreDraft()
{
    QString html;
    QStringList files;
    QString error;
    if (!m_draft->restore(&html, &files, &error)) {
        if (!error.isEmpty())
            appendReportLine(u"> "_s + error);
        draftRestored();
        return;
    }
    // No save until the letter is back in the editor: asked for now, the
    // editor's answer would come before the letter is in and carry the
    // blank page over the draft.
    for (const QString &file : std::as_const(files))
        m_attachmentList->addFile(file);
    m_attachmentList->updateTooltip();
    m_letter->loadHtml(html, [window = QPointer(this)](bool ok, const QString &reason) {
        if (!window)
            return;
        window->appendReportLine(ok ? tr("> Восстановлен черновик письма")
                                    : tr("> Черновик письма не восстановлен: %1").arg(reason));
        window->draftRestored();
    });
}

void MainWindow::draftRestored()
{
    m_draftRestored = true;
    if (std::exchange(m_draftSaveWanted, false))
        saveDraftSoon();
    startIfWanted();
}

void MainWindow::saveDraftSoon()
{
    // Only a letter the editor holds whole is saved: not the blank page
    // before the draft is back, not a document still loading (its end saves).
    if (!m_draftRestored) {
        m_draftSaveWanted = true;
        return;
    }
    if (m_letter->isLoading())
        return;
    const bool emptyAllowed = std::exchange(m_letterCleared, false);
    m_letter->requestBody(
        true, [window = QPointer(this), base = baseFolder(), emptyAllowed](const QString &html) {
            if (window)
                window->m_draft->scheduleSave(html, window->attachmentFiles(), base, emptyAllowed);
        });
}

void MainWindow::setMailingRun(MailingRun *run)
{
    m_run = run;
    showRun(run);
    // A close confirmed during a run goes ahead once the run has ended.
    connect(run, &MailingRun::closeConfirmed, this, &QWidget::close);
    updateCommandStates();
}

void MainWindow::setTestRun(MailingRun *run)
{
    m_testRun = run;
    showRun(run);
}

void MainWindow::showRun(MailingRun *run)
{
    connect(run, &MailingRun::sendingActiveChanged, this, [this](bool active) {
        m_activeRuns += active ? 1 : -1;
        updateCommandStates();
    });
    connect(run, &MailingRun::reportCleared, &m_reportLines, &ReportLog::clear);
    connect(run, &MailingRun::reportLine, this, &MainWindow::appendReportLine);
    connect(run, &MailingRun::statusTextChanged, this, &MainWindow::setStatusText);
    connect(run, &MailingRun::titleChanged, this, &QWidget::setWindowTitle);
    connect(run, &MailingRun::progressVisibleChanged, this, &MainWindow::setProgressBarVisible);
    connect(run, &MailingRun::progressRangeChanged, this,
        [this](qint64 maximum) { m_progressBar->setRange(0, int(std::clamp<qint64>(maximum, 0, INT_MAX))); });
    connect(run, &MailingRun::progressPositionChanged, this,
        [this](qint64 position) { m_progressBar->setValue(int(std::clamp<qint64>(position, 0, INT_MAX))); });
    connect(run, &MailingRun::finished, this, &MainWindow::mailingFinished);
}

void MainWindow::updateCommandStates()
{
    // A second run would share the delivery under way, and a run must not
    // take a letter that is still loading; a load during a run would wipe
    // its report.
    const bool mailing = m_activeRuns > 0;
    m_actionStartMailing->setEnabled(!mailing && !m_letterBusy);
    m_actionStartMailingAt->setEnabled(!mailing && !m_letterBusy);
    m_actionSendTestLetter->setEnabled(!mailing && !m_letterBusy);
    m_actionMarkFailed->setEnabled(!mailing && m_run && m_run->hasFailures());
    for (QAction *letterCommand :
        { m_actionLoadLetter, m_actionImportLetter, m_actionRefreshLetter, m_actionClearLetter })
        letterCommand->setEnabled(!mailing);
    startIfWanted();
}

void MainWindow::startMailingWhenReady()
{
    m_startWanted = true;
    startIfWanted();
}

void MainWindow::startIfWanted()
{
    if (!m_startWanted || !m_draftRestored || !m_actionStartMailing->isEnabled())
        return;
    m_startWanted = false;
    // From the event loop: this may be called from inside the editor's or
    // the run's signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_draftRestored && m_actionStartMailing->isEnabled())
                startMailing();
            else
                m_startWanted = true;
        },
        Qt::QueuedConnection);
}

void MainWindow::mailingFinished()
{
    setWindowTitle(m_title);
    if (isMinimized())
        QApplication::alert(this);
}

void MainWindow::startMailing()
{
    if (!m_run || !m_actionStartMailing->isEnabled())
        return;
    m_startWanted = false;
    // Started now: a start set for later is no longer wanted.
    m_scheduledStart->cancel();
    if (!m_startCheck) {
        m_run->start();
        return;
    }
    m_startCheck([run = m_run] {
        if (run && !run->isActive())
            run->start();
    });
}

void MainWindow::markFailed()
{
    if (m_run && m_actionMarkFailed->isEnabled())
        m_run->markFailed();
}

void MainWindow::startMailingAt()
{
    if (!m_run || !m_actionStartMailingAt->isEnabled())
        return;
    const QString text = m_prompter.inputBox(tr("Начать в…"),
        tr("Во сколько начать рассылку? Часы и минуты, например 09:30. Программа должна оставаться "
           "открытой."),
        QString());
    if (text.trimmed().isEmpty())
        return;
    const std::optional<QTime> at = ScheduledStart::parseTime(text);
    if (!at) {
        m_prompter.showError(tr("«%1» — не время дня: укажите часы и минуты, например 09:30.").arg(text));
        return;
    }
    m_scheduledStart->schedule(*at);
}

void MainWindow::showScheduledStart(bool scheduled)
{
    if (!scheduled) {
        if (!m_activeRuns) {
            setWindowTitle(m_title);
            setStatusText(tr(" Готово"));
        }
        return;
    }
    const QString time = m_scheduledStart->dueAt().toString(u"HH:mm"_s);
    const QString when = m_scheduledStart->isDueToday() ? tr("в %1").arg(time) : tr("завтра в %1").arg(time);
    setStatusText(tr(" Рассылка начнётся %1; «Стоп» отменит начало").arg(when));
    setWindowTitle(tr("Начало рассылки %1").arg(when));
}

void MainWindow::stopMailing()
{
    if (m_scheduledStart->isScheduled())
        m_scheduledStart->cancel();
    if (m_run)
        m_run->requestStop();
}

bool MainWindow::confirmClose()
{
    return !m_run || m_run->closeQuery(!m_closeWithoutAsking) == MailingRun::CloseAnswer::Close;
}

void MainWindow::closeWithoutAsking()
{
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (confirmClose())
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

void MainWindow::showAbout()
{
    m_prompter.showMessage(tr("Tarnwick v1.8 — программа рассылки писем. Авторы: разработчики Tarnwick\n"
                              "Связь: раздел задач (issues) проекта Tarnwick"));
}

// The letter's commands belong to the message editor.
void MainWindow::loadLetter()
{
    if (m_actionLoadLetter->isEnabled())
        m_letterCommands->loadLetter();
}

void MainWindow::saveLetterAsText()
{
    m_letterCommands->saveLetterAsText();
}

void MainWindow::stopLoading()
{
    m_letterCommands->stopLoading();
}

void MainWindow::refreshLetter()
{
    if (m_actionRefreshLetter->isEnabled())
        m_letterCommands->refreshLetter();
}

void MainWindow::importLetter()
{
    if (m_actionImportLetter->isEnabled())
        m_letterCommands->importLetter();
}

void MainWindow::exportLetter()
{
    m_letterCommands->exportLetter();
}

void MainWindow::clearLetter()
{
    if (!m_actionClearLetter->isEnabled())
        return;
    // The user empties the letter: the draft may follow.
    if (!m_letterBusy)
        m_letterCleared = true;
    m_letterCommands->clearLetter();
}

void MainWindow::requestBody(bool html, std::function<void(const QString &)> done)
{
    m_letter->requestBody(html, std::move(done));
}

QString MainWindow::baseFolder() const
{
    const QUrl shown = m_letter->view()->url();
    return shown.isLocalFile() ? QFileInfo(shown.toLocalFile()).absolutePath() : QString();
}

QStringList MainWindow::attachmentFiles() const
{
    return m_attachmentList->files();
}

QString MainWindow::attachmentTooltip() const
{
    return m_attachmentList->toolTip();
}

void MainWindow::updateAttachmentTooltip()
{
    m_attachmentList->updateTooltip();
    saveDraftSoon();
}

void MainWindow::addAttachments()
{
    FileDialogState &dialog = m_fileDialogs.open;
    dialog.fileName.clear();
    dialog.filter = tr("Все файлы (*.*)|*.*");
    if (m_prompter.executeOpen(dialog)) {
        for (const QString &file : std::as_const(dialog.files))
            m_attachmentList->addFile(file);
    }
    updateAttachmentTooltip();
}

QList<PersonalAttachment> MainWindow::personalAttachments() const
{
    return m_attachmentList->personalAttachments();
}

void MainWindow::addPersonalAttachment()
{
    FileDialogState &dialog = m_fileDialogs.open;
    dialog.fileName.clear();
    dialog.filter = tr("Все файлы (*.*)|*.*");
    // The file dialog is the seam for choosing places: any file of the
    // folder names it.
    if (!m_prompter.executeOpen(dialog) || dialog.fileName.isEmpty())
        return;
    const QString folder = QFileInfo(dialog.fileName).absolutePath();
    const QString pattern = m_prompter.inputBox(tr("Персональное вложение"),
        tr("Имя файла в папке «%1» с полями таблицы, например «Счёт {{Номер}}.pdf» или «{{Файл}}»: каждый "
           "адресат получит файл, имя которого заполнено его строкой.")
            .arg(folder),
        QString());
    if (pattern.trimmed().isEmpty())
        return;
    QString error;
    const PersonalAttachment attachment(folder, pattern.trimmed(), &error);
    if (!attachment.isValid()) {
        m_prompter.showError(error);
        return;
    }
    m_attachmentList->addPersonal(attachment);
    updateAttachmentTooltip();
}

void MainWindow::removeAttachment()
{
    if (m_attachmentList->removeSelected())
        updateAttachmentTooltip();
}

void MainWindow::clearAttachments()
{
    m_attachmentList->clear();
    updateAttachmentTooltip();
}

void MainWindow::appendReportLine(const QString &line)
{
    m_reportLines.append(line);
}

void MainWindow::saveReport()
{
    FileDialogState &dialog = m_fileDialogs.save;
    dialog.fileName.clear();
    if (!m_prompter.executeSave(dialog))
        return;
    QString error;
    if (!TextLines::writeFile(dialog.fileName, m_reportLines.lines(), &error))
        m_prompter.showError(tr("Не удалось сохранить отчет в файл \"%1\": %2").arg(dialog.fileName, error));
}

void MainWindow::clearReport()
{
    m_reportLines.clear();
}

// The log starts over with the one line naming the charset the letter goes
// out in.
void MainWindow::reportCharset(const QString &charset)
{
    m_reportLines.clear();
    m_reportLines.append(tr("> Кодировка: ") + charset);
}

FileDialogState &MainWindow::openDialog()
{
    return m_fileDialogs.open;
}

FileDialogState &MainWindow::saveDialog()
{
    return m_fileDialogs.save;
}

QString MainWindow::statusText() const
{
    return m_statusLabel->text();
}

void MainWindow::setStatusText(const QString &text)
{
    m_statusLabel->setText(text);
}

void MainWindow::setProgressBarVisible(bool visible)
{
    m_progressBar->setVisible(visible);
}

bool MainWindow::isProgressBarVisible() const
{
    return !m_progressBar->isHidden();
}

void MainWindow::setProgressRange(int maximum)
{
    m_progressBar->setRange(0, maximum);
}

void MainWindow::setProgressPosition(int position)
{
    m_progressBar->setValue(position);
}
