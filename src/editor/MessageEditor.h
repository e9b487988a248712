// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

#include <QObject>
#include <QString>

class EditorDocument;
class EditorHost;

// The Message menu's commands over the letter's document: load a text file,
// import a text, HTML or web-archive file (RTF through the conversion to
// HTML), export through the engine's own save forms, save the body as text,
// stop a load, refresh and clear; and the progress bar following a load.
// The main window's menu handlers call these.
class MessageEditor : public QObject
{
    Q_OBJECT
public:
    // The longest a command waits for a document that does not finish
    // loading; the load is then stopped, as Stop loading would.
    static constexpr int documentWaitLimitMs = 120000;

    // The filters the commands give the shared open dialog.
    static const QString loadFilter;
    static const QString importFilter;
    // The export dialog's forms, in the order of its filter index.
    static const QString exportFilter;

    MessageEditor(EditorDocument &document, EditorHost &host, QObject *parent = nullptr);

    void load(); // N8Click
    void save(); // N9Click
    void stopLoading(); // N15Click
    void refresh(); // N17Click
    void importFile(); // N11Click
    void exportDocument(); // N12Click
    void clear(); // N22Click
    // The document's progress; connected by the constructor.
    void WebBrowser1ProgressChange(int progress, int progressMax);

    // The export dialog keeps its own filter, form and name between exports.
    FileDialogState &exportDialog() { return m_exportDialog; }

private:
    // Pumps events until the document has loaded (or the load is stopped,
    // or documentWaitLimitMs passes). False when the document went away.
    bool waitForDocument();
    void loadConvertedRtf(const QString &fileName);

    EditorDocument &m_document;
    EditorHost &m_host;
    FileDialogState m_exportDialog;
};
