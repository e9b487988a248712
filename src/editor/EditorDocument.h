// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWidget>

#include <memory>

class EditorPage;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The letter's document (WebBrowser1): an HTML engine view that the user
// types into directly. It loads local files and the blank page only, runs no
// script of the documents it shows, and puts every document it shows into
// design mode once loaded, so the letter is always editable.
//
// Queries of the document are asynchronous in the engine; the synchronous
// ones here wait for the answer in a local event loop, bounded by
// queryTimeoutMs, so they may be called from any handler.
class EditorDocument : public QWidget
{
    Q_OBJECT
public:
    // Loading states, numbered like the classic browser ready states: below
    // Interactive the document is still loading.
    enum ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };
    Q_ENUM(ReadyState)

    static constexpr int queryTimeoutMs = 10000;

    explicit EditorDocument(QWidget *parent = nullptr);
    ~EditorDocument() override;

    // Starts showing "about:blank" or a local file (a path or a file: URL)
    // and returns at once; readyState() tells when it has loaded.
    void navigate(const QString &urlOrPath);
    // Halts the current navigation; the wait for it ends.
    void stop();
    int readyState() const { return m_readyState; }
    bool hasDocument() const { return m_hasDocument; }

    // The document's character set, e.g. "UTF-8" or "windows-1251"; empty
    // when the engine does not answer.
    QString charset();
    // innerHTML of the topmost element above the body: the markup of head
    // and body. Empty without a body.
    QString topmostInnerHtml();
    // The body's rendered text, lines separated by "\n". Empty without a body.
    QString bodyText();
    // Like bodyText(), telling a document without a body or an engine that
    // did not answer (false, with the reason) from an empty body.
    bool readBodyText(QString *text, QString *error = nullptr);
    // Replaces the content of the current document with this HTML. Scripts
    // in it do not run. The document stays in design mode.
    bool loadHtml(const QString &html, QString *error = nullptr);

    // Writes the document as it stands, edits included, in one of the
    // engine's save formats (a complete page also writes the folder of its
    // resources beside the file). The file appears only when complete:
    // written aside, then renamed into place. False with a reason on failure.
    bool saveAs(
        const QString &path, QWebEngineDownloadRequest::SavePageFormat format, QString *error = nullptr);

    QWebEngineView *view() const { return m_view; }

signals:
    // The engine's load progress, for the progress bar.
    void progressChanged(int progress, int progressMax);
    void readyStateChanged(int state);

private:
    // Runs script in the program's own script world and waits for its value.
    bool evaluate(const QString &script, QVariant *result, QString *error);
    void setReadyState(int state);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void finishLoading();
    bool saveMarkup(const QString &path, QString *error);
    void onDownloadRequested(QWebEngineDownloadRequest *download);
    // The address that shows a local file; for a text file, its text
    // encoding decided.
    QUrl urlToShow(const QString &localFile);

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

    // The save in progress: where the engine is to write.
    QString m_expectedSavePath;
    QPointer<QWebEngineDownloadRequest> m_saveDownload;
};
