// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWidget>

#include <functional>
#include <memory>

class EditorPage;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QTimer;
class QWebEngineView;

// The letter's document: an HTML engine view that the user types into
// directly. It loads local files and the blank page only, runs no script of
// the documents it shows, and puts every document it shows into design mode
// once loaded, so the letter is always editable.
//
// The engine answers every query of the document later, so every query here
// takes a callback. Each callback is called exactly once, on the GUI thread
// and never from inside the call that asked: with the answer, or with a
// failure when the engine does not answer within queryTimeoutMs or the
// document is destroyed first. Callbacks cut short by the destruction run
// after it, from the event loop, so they must not use the document.
class EditorDocument : public QWidget
{
    Q_OBJECT
public:
    // Loading states, numbered like the classic browser ready states: below
    // Interactive the document is still loading.
    enum ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };
    Q_ENUM(ReadyState)

    static constexpr int queryTimeoutMs = 10000;
    // How long a save may take before it counts as failed.
    static constexpr int saveTimeoutMs = 60000;

    using TextCallback = std::function<void(const QString &text)>;
    using ReadCallback = std::function<void(bool ok, const QString &text, const QString &error)>;
    using DoneCallback = std::function<void(bool ok, const QString &error)>;

    explicit EditorDocument(QWidget *parent = nullptr);
    ~EditorDocument() override;

    // Starts showing "about:blank" or a local file (a path or a file: URL)
    // and returns at once; readyStateChanged tells when it has loaded.
    void navigate(const QString &urlOrPath);
    // Halts the current navigation; the document counts as loaded.
    void stop();
    int readyState() const { return m_readyState; }
    bool isLoading() const { return m_readyState >= Loading && m_readyState < Interactive; }
    bool hasDocument() const { return m_hasDocument; }

    // The document's character set, e.g. "UTF-8" or "windows-1251"; empty
    // when the engine does not answer.
    void requestCharset(TextCallback done);
    // The charset the letter's text goes out in (Windows1251::mailCharset of
    // its markup); empty when the page does not answer.
    void requestSendingCharset(TextCallback done);
    // The letter as the mailing run sends it: when html, the innerHTML of the
    // topmost element above the body (the markup of head and body), else the
    // body's rendered text with lines separated by "\n". A single space when
    // no document has been shown yet; empty without a body or an answer.
    void requestBody(bool html, TextCallback done);
    // The body's rendered text, telling a document without a body or an
    // engine that did not answer (false, with the reason) from an empty body.
    void readBodyText(ReadCallback done);
    // Replaces the content of the current document with this HTML. Scripts
    // in it do not run. The document stays in design mode.
    void loadHtml(const QString &html, DoneCallback done);
    // Writes the document as it stands, edits included, in one of the
    // engine's save formats. The file appears only when complete: written
    // aside, then renamed into place. A complete page also writes the folder
    // of its resources, "<name>_files", beside the file; into an existing
    // folder of that name only the files the save wrote are moved, replacing
    // their namesakes, and nothing else in it is removed. One save at a time.
    void saveAs(const QString &path, QWebEngineDownloadRequest::SavePageFormat format, DoneCallback done);

    // What the caret (or the selection) stands in, for the formatting
    // buttons to follow it.
    struct FormatState
    {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strikeThrough = false;
        // "left", "center", "right" or "justify".
        QString alignment;
        bool bulletedList = false;
        bool numberedList = false;
        QString fontFamily;
        // The classic HTML size, 1 to 7; 0 when the selection mixes sizes.
        int fontSize = 0;
        bool inLink = false;
    };
    using FormatCallback = std::function<void(bool ok, const FormatState &state)>;

    // How often the document is looked at for changes (contentsChanged).
    static constexpr int changeWatchIntervalMs = 1000;

    // Runs one of the engine's editing commands (the names of
    // document.execCommand: "bold", "createLink", "insertImage", ...) on the
    // selection. value goes to the engine as text, never as markup. "unlink"
    // with the caret inside a link removes that whole link.
    void execCommand(const QString &command, const QString &value, DoneCallback done);
    void requestFormatState(FormatCallback done);

    QWebEngineView *view() const { return m_view; }

signals:
    // The engine's load progress, for the progress bar.
    void progressChanged(int progress, int progressMax);
    void readyStateChanged(int state);
    // The letter has changed since the last look: typed into, edited by a
    // command, replaced by loadHtml() or by another document shown. Comes at
    // most once per changeWatchIntervalMs.
    void contentsChanged();

private:
    using ScriptCallback = std::function<void(bool ok, const QVariant &value, const QString &error)>;
    struct PendingScript;
    struct SaveJob;

    // Runs script in the program's own script world; done gets its value.
    void evaluate(const QString &script, ScriptCallback done);
    void answerScript(
        const std::shared_ptr<PendingScript> &pending, bool ok, const QVariant &value, const QString &error);
    void requestTopmostInnerHtml(TextCallback done);
    void setReadyState(int state);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void finishLoading();
    void saveMarkup(const QString &path, DoneCallback done);
    void onDownloadRequested(QWebEngineDownloadRequest *download);
    void onSaveFinished();
    void endSave(bool ok, const QString &error);
    // The address that shows a local file; for a text file, its text
    // encoding decided.
    QUrl urlToShow(const QString &localFile);
    void watchForChanges();

    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<EditorPage> m_page;
    QWebEngineView *m_view = nullptr;

    int m_readyState = Uninitialized;
    bool m_hasDocument = false;
    // Set when the engine starts the navigation that navigate() asked for;
    // until then, the end of an older load does not count.
    bool m_startSeen = false;
    QUrl m_activeUrl;
    // Tells the answer to a finished load's design-mode switch from the
    // answers to earlier loads.
    quint64 m_loadGeneration = 0;

    // The change watch: the count of changes its observer had seen at the
    // last look, and whether a look is under way.
    QTimer *m_changeWatch = nullptr;
    qint64 m_changesSeen = -1;
    bool m_watchRunning = false;

    // Queries not answered yet; failed by the destructor.
    QList<std::shared_ptr<PendingScript>> m_pendingScripts;
    // The engine save in progress.
    std::unique_ptr<SaveJob> m_save;
};
