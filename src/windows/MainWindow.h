// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EditorHost.h"
#include "ImageList.h"
#include "LetterSource.h"
#include "ReportLog.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class AttachmentList;
class EditorDocument;
class LetterDraft;
class LetterToolbar;
class MailingRun;
class MessageEditor;
class QAction;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QToolBar;
class ScheduledStart;
struct FileDialogs;

// The main window: the letter, the attachment list, the report log and the
// status bar with its progress bar, the menus and the toolbar. It shows the
// mailing run it is given and routes each command to the part of the program
// that owns it; the settings dialog is shown by whoever listens to
// settingsRequested().
class MainWindow : public QMainWindow, public EditorHost, public LetterSource
{
    Q_OBJECT
public:
    MainWindow(Prompter &prompter, FileDialogs &fileDialogs, QWidget *parent = nullptr);
    ~MainWindow() override;

    LetterToolbar *letterToolbar() const { return m_letterToolbar; }
    LetterDraft *draft() const { return m_draft; }

    // Start, Stop, the close query and the run's report, status, title and
    // progress go through this run from now on.
    void setMailingRun(MailingRun *run);
    // The one-entry run of the test letter, shown like the mailing run.
    void setTestRun(MailingRun *run);
    // Asked before a run starts, with what starts it (a check that may ask
    // the user first); without one the run starts at once.
    void setStartCheck(std::function<void(std::function<void()> start)> check)
    {
        m_startCheck = std::move(check);
    }

    // EditorHost: what the letter's commands use of the window.
    void setStatusText(const QString &text) override;
    void setProgressBarVisible(bool visible) override;
    bool isProgressBarVisible() const override;
    void setProgressRange(int maximum) override;
    void setProgressPosition(int position) override;
    void reportCharset(const QString &charset) override;
    FileDialogState &openDialog() override;
    FileDialogState &saveDialog() override;
    Prompter &prompter() override { return m_prompter; }

    // LetterSource: what the mailing run takes from the window.
    QStringList attachmentFiles() const override;
    QList<PersonalAttachment> personalAttachments() const override;
    void requestBody(bool html, std::function<void(const QString &body)> done) override;
    QString baseFolder() const override;

    EditorDocument *letter() const { return m_letter; }
    QString statusText() const;
    QStringList reportLines() const { return m_reportLines.lines(); }
    QString attachmentTooltip() const;
    QProgressBar *progressBar() const { return m_progressBar; }

    QAction *actionLoadLetter() const { return m_actionLoadLetter; }
    QAction *actionSaveLetterAsText() const { return m_actionSaveLetterAsText; }
    QAction *actionStopLoading() const { return m_actionStopLoading; }
    QAction *actionRefreshLetter() const { return m_actionRefreshLetter; }
    QAction *actionImportLetter() const { return m_actionImportLetter; }
    QAction *actionExportLetter() const { return m_actionExportLetter; }
    QAction *actionClearLetter() const { return m_actionClearLetter; }
    QAction *actionAddAttachments() const { return m_actionAddAttachments; }
    QAction *actionAddPersonalAttachment() const { return m_actionAddPersonalAttachment; }
    QAction *actionRemoveAttachment() const { return m_actionRemoveAttachment; }
    QAction *actionClearAttachments() const { return m_actionClearAttachments; }
    QAction *actionSaveReport() const { return m_actionSaveReport; }
    QAction *actionClearReport() const { return m_actionClearReport; }
    QAction *actionShowSettings() const { return m_actionShowSettings; }
    QAction *actionStartMailing() const { return m_actionStartMailing; }
    QAction *actionStartMailingAt() const { return m_actionStartMailingAt; }
    QAction *actionStopMailing() const { return m_actionStopMailing; }
    QAction *actionShowAbout() const { return m_actionShowAbout; }
    QAction *actionMarkFailed() const { return m_actionMarkFailed; }
    QAction *actionPreview() const { return m_actionPreview; }
    QAction *actionSendTestLetter() const { return m_actionSendTestLetter; }

public slots:
    void loadLetter();
    void saveLetterAsText();
    void stopLoading();
    void refreshLetter();
    void importLetter();
    void exportLetter();
    void clearLetter();
    void addAttachments();
    // «Добавить персональное вложение…»: a file in the folder is chosen
    // (which names the folder), then the name pattern is typed.
    void addPersonalAttachment();
    void removeAttachment();
    void clearAttachments();
    void saveReport();
    void clearReport();
    void showAbout();
    void startMailing();
    // The Start command as soon as it can be given: once the letter is back
    // in the editor and nothing keeps Start off (at program start the draft
    // may still be loading).
    void startMailingWhenReady();
    void stopMailing();
    // «Начать в…»: asks for a time of day and starts the mailing then.
    void startMailingAt();
    // Checks exactly the entries that failed in the last run, so the next
    // Start resends to them alone.
    void markFailed();
    // Closes as the user's close would, but asks nothing: a run under way
    // stops and the window closes once it has ended (SIGTERM).
    void closeWithoutAsking();

    void appendReportLine(const QString &line);

signals:
    void settingsRequested();
    void previewRequested();
    void testLetterRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showScheduledStart(bool scheduled);
    void createActions();
    void createMenus();
    void createToolBar();
    void createCentralArea();
    void createStatusBar();
    void openBlankLetter();
    // Asks the run whether the window may close now.
    bool confirmClose();
    void updateAttachmentTooltip();
    void updateCommandStates();
    void startIfWanted();
    void showRun(MailingRun *run);
    void mailingFinished();
    // The draft of the last session in place of the blank page, once the
    // blank page is there.
    void restoreDraft();
    void draftRestored();
    void saveDraftSoon();

    Prompter &m_prompter;
    FileDialogs &m_fileDialogs;
    QPointer<MailingRun> m_run;
    QString m_title;
    bool m_firstDocumentSeen = false;
    // Runs under way: the mailing run and the test letter's.
    int m_activeRuns = 0;
    QPointer<MailingRun> m_testRun;
    std::function<void(std::function<void()> start)> m_startCheck;
    bool m_letterBusy = false;
    // startMailingWhenReady() waits for the letter.
    bool m_startWanted = false;
    bool m_closeWithoutAsking = false;
    // The draft is back in the editor (or there was none): saves may begin.
    bool m_draftRestored = false;
    bool m_draftSaveWanted = false;
    // Clear was chosen: the next save may empty the draft.
    bool m_letterCleared = false;

    ImageList m_icons;
    ReportLog m_reportLines;
    EditorDocument *m_letter = nullptr;
    std::unique_ptr<MessageEditor> m_letterCommands;
    LetterToolbar *m_letterToolbar = nullptr;
    LetterDraft *m_draft = nullptr;
    AttachmentList *m_attachmentList = nullptr;
    QListView *m_reportLog = nullptr;
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QMenu *m_reportMenu = nullptr;
    QMenu *m_attachmentMenu = nullptr;

    QAction *m_actionLoadLetter = nullptr;
    QAction *m_actionSaveLetterAsText = nullptr;
    QAction *m_actionStopLoading = nullptr;
    QAction *m_actionRefreshLetter = nullptr;
    QAction *m_actionImportLetter = nullptr;
    QAction *m_actionExportLetter = nullptr;
    QAction *m_actionClearLetter = nullptr;
    QAction *m_actionAddAttachments = nullptr;
    QAction *m_actionAddPersonalAttachment = nullptr;
    QAction *m_actionRemoveAttachment = nullptr;
    QAction *m_actionClearAttachments = nullptr;
    QAction *m_actionSaveReport = nullptr;
    QAction *m_actionClearReport = nullptr;
    QAction *m_actionShowSettings = nullptr;
    QAction *m_actionStartMailing = nullptr;
    QAction *m_actionStartMailingAt = nullptr;
    QAction *m_actionStopMailing = nullptr;
    ScheduledStart *m_scheduledStart = nullptr;
    QAction *m_actionShowAbout = nullptr;
    QAction *m_actionMarkFailed = nullptr;
    QAction *m_actionPreview = nullptr;
    QAction *m_actionSendTestLetter = nullptr;
};
