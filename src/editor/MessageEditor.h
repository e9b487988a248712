// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebEngineDownloadRequest>

#include <functional>

class EditorDocument;
class EditorHost;

// The Message menu's commands over the letter's document: load a text file,
// import a text, HTML or web-archive file (RTF through the conversion to
// HTML), export through the engine's own save forms, save the body as text,
// stop a load, refresh and clear; and the progress bar following a load.
// The main window's menu handlers call these.
//
// Every command returns at once. Its steps after a load run when the
// document reports it has loaded (or Stop loading, or the wait limit, ends
// the load), and its steps after a query when the engine answers.
//
// One command at a time: a command chosen while another one still runs is
// refused and does nothing, not even its prompt. Two commands interleaving
// their steps over the one document would mix their loads and status texts;
// the window disables the commands while busyChanged(true) anyway. Stop
// loading is never refused: it is how the user ends the wait.
class MessageEditor : public QObject
{
    Q_OBJECT
public:
    // The longest a command waits for a document that does not finish
    // loading; the load is then stopped, as Stop loading would.
    static constexpr int documentWaitLimitMs = 120000;

    // The filters the commands give the shared open dialog.
    static QString loadFilter();
    static QString importFilter();
    // The export dialog's forms, in the order of its filter index.
    static QString exportFilter();

    MessageEditor(EditorDocument &document, EditorHost &host, QObject *parent = nullptr);

    void loadLetter();
    void saveLetterAsText();
    void stopLoading();
    void refreshLetter();
    void importLetter();
    void exportLetter();
    void clearLetter();
    // The document's progress; connected by the constructor.
    void showLoadProgress(int progress, int progressMax);

    // True while a command runs or the document loads.
    bool isBusy() const;

    // The export dialog keeps its own filter, form and name between exports.
    FileDialogState &exportDialog() { return m_exportDialog; }

signals:
    void busyChanged(bool busy);
    // A command that was not refused has run its last step.
    void commandFinished();

private:
    bool beginCommand();
    void endCommand();
    void updateBusy();
    // Runs next once the document has loaded: now when it already has, else
    // when it reports so. The command ends instead when the document goes
    // away.
    void whenLoaded(std::function<void()> next);
    void onReadyStateChanged(int state);
    void onDocumentDestroyed();
    // Writes the charset line when there is a document, then runs next.
    void reportCharsetThen(std::function<void()> next);
    // The steps that end a load or an import.
    void finishLoad();
    void importConvertedRtf(const QString &fileName);
    // Asks before an export replaces what is there; false to leave it.
    bool confirmExportTarget(const QString &fileName, QWebEngineDownloadRequest::SavePageFormat format);

    QPointer<EditorDocument> m_document;
    EditorHost &m_host;
    FileDialogState m_exportDialog;

    bool m_commandRunning = false;
    bool m_busy = false;
    std::function<void()> m_afterLoad;
    QTimer m_loadLimit;
};
