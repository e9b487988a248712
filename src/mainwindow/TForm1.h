// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EditorHost.h"
#include "ImageList.h"
#include "Prompter.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class EditorDocument;
class MailingRun;
class MailingRunHost;
class SmtpDelivery;
class MessageEditor;
class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;
class TForm2;

// The main window: the message editor, the attachment list, the report log,
// the status bar with its progress bar, the menus and the toolbar. Its
// handlers route each command to the part of the program that owns it.
class TForm1 : public QMainWindow, public EditorHost
{
    Q_OBJECT
public:
    explicit TForm1(Prompter &prompter, QWidget *parent = nullptr);
    ~TForm1() override;

    // The settings dialog, created after this window; Service -> Settings
    // shows it.
    void setSettingsDialog(TForm2 *form2) { m_form2 = form2; }
    TForm2 *settingsDialog() const { return m_form2; }

    const ImageList &imageList() const { return ImageList1; }
    EditorDocument *editorDocument() const { return WebBrowser1; }

    // EditorHost: what the editor and the mailing run use of the window.
    void setStatusText(const QString &text) override;
    void setProgressBarVisible(bool visible) override;
    bool isProgressBarVisible() const override;
    void setProgressRange(int maximum) override;
    void setProgressPosition(int position) override;
    void ReportCharset() override;
    FileDialogState &openDialog() override { return OpenDialog1; }
    FileDialogState &saveDialog() override { return SaveDialog1; }
    Prompter &prompter() override { return m_prompter; }

    QString statusText() const;
    QProgressBar *progressBar() const { return ProgressBar1; }

    // Report log.
    QStringList reportLines() const;
    void appendReportLine(const QString &line);
    void clearReport();
    // Selects the last line so that it stays in view.
    void ScrollReportToEnd();

    // Attachment list: full paths in list order, and the hint over it.
    QStringList attachmentFiles() const;
    QString attachmentHint() const;
    void UpdateAttachmentHint();

    // Commands that other windows perform.
    QAction *messageClearAction() const { return N22; }
    QAction *filesClearAction() const { return N23; }
    QAction *startAction() const { return N28; }
    QAction *stopAction() const { return N29; }

public slots:
    // Message
    void N8Click();
    void N9Click();
    void N15Click();
    void N17Click();
    void N11Click();
    void N12Click();
    void N22Click();
    // Files
    void N19Click();
    void N20Click();
    void N23Click();
    // Report log's popup menu
    void N1Click();
    void N3Click();
    // Service, Help
    void N25Click();
    void N6Click();
    // Sending (TForm1Mailing.cpp)
    void N28Click();
    void N29Click();

public:
    // Asks before the window closes while a mailing run is under way.
    void FormCloseQuery(bool &CanClose);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createCentralArea();
    void createStatusBar();
    void FormCreate();
    void FormShow();
    void documentReady();
    void addAttachment(const QString &fileName);
    void createMailingRun();

    Prompter &m_prompter;
    // The mailing run and what it works through (destroyed before them).
    std::unique_ptr<SmtpDelivery> m_delivery;
    std::unique_ptr<MailingRunHost> m_runHost;
    std::unique_ptr<MailingRun> m_run;
    TForm2 *m_form2 = nullptr;
    // The first document has been seen (see FormCreate).
    bool m_firstDocumentSeen = false;

    ImageList ImageList1;
    FileDialogState OpenDialog1;
    FileDialogState SaveDialog1;

    EditorDocument *WebBrowser1 = nullptr;
    // The Message menu's commands over WebBrowser1.
    std::unique_ptr<MessageEditor> m_messageEditor;
    QListWidget *ListBox1 = nullptr; // attached files, full paths
    QListWidget *ListBox2 = nullptr; // report log
    QLabel *statusPanel0 = nullptr; // covered by the progress bar
    QLabel *statusPanel1 = nullptr; // status text
    QProgressBar *ProgressBar1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QMenu *PopupMenu1 = nullptr; // on the report log
    QMenu *PopupMenu2 = nullptr; // on the attachment list

    // Main menu items; the numbers are those of the menu tables.
    QAction *N4 = nullptr; // Сообщение
    QAction *N8 = nullptr;
    QAction *N9 = nullptr;
    QAction *N15 = nullptr;
    QAction *N17 = nullptr;
    QAction *N11 = nullptr;
    QAction *N12 = nullptr;
    QAction *N22 = nullptr;
    QAction *N5 = nullptr; // Файлы
    QAction *N19 = nullptr;
    QAction *N20 = nullptr;
    QAction *N23 = nullptr;
    QAction *N7 = nullptr; // Сервис
    QAction *N25 = nullptr;
    QAction *N27 = nullptr; // Отсылка
    QAction *N28 = nullptr;
    QAction *N29 = nullptr;
    QAction *N26 = nullptr; // Справка
    QAction *N6 = nullptr;
    // Popup menu items, each performing its main-menu twin.
    QAction *N1 = nullptr;
    QAction *N3 = nullptr;
    QAction *N13 = nullptr;
    QAction *N24 = nullptr;
    QAction *N31 = nullptr;
};
