// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"

#include "EditorPage.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// How long a save may take before it counts as failed.
constexpr int saveTimeoutMs = 60000;
// The largest text file handed over in memory: its base64 form must stay
// well inside the engine's limit on the length of an address (2 MiB).
constexpr qint64 inlineTextBytes = 1024 * 1024;

// A JavaScript expression giving text exactly (JSON is valid JavaScript).
QString scriptLiteral(const QString &text)
{
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json) + u"[0]"_s;
}

bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    std::error_code code;
    std::filesystem::rename(
        std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), code);
    if (code && error)
        *error = QString::fromLocal8Bit(code.message());
    return !code;
}

} // namespace

EditorDocument::EditorDocument(QWidget *parent)
    : QWidget(parent)
    // A profile without a storage name keeps nothing on disk: no cache,
    // cookies or history of the documents shown.
    , m_profile(std::make_unique<QWebEngineProfile>())
{
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    // A file dropped on the letter would otherwise replace it.
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    connect(
        m_profile.get(), &QWebEngineProfile::downloadRequested, this, &EditorDocument::onDownloadRequested);

    m_page = std::make_unique<EditorPage>(m_profile.get());
    connect(m_page.get(), &QWebEnginePage::loadingChanged, this, &EditorDocument::onLoadingChanged);
    connect(m_page.get(), &QWebEnginePage::loadProgress, this,
        [this](int progress) { emit progressChanged(progress, 100); });

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page.get());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
}

EditorDocument::~EditorDocument()
{
    // The view before its page, the page before its profile.
    delete m_view;
    m_view = nullptr;
    m_page.reset();
}

void EditorDocument::navigate(const QString &urlOrPath)
{
    QUrl url;
    if (urlOrPath.startsWith(u"about:"_s, Qt::CaseInsensitive)
        || urlOrPath.startsWith(u"file:"_s, Qt::CaseInsensitive))
        url = QUrl(urlOrPath);
    else
        url = QUrl::fromLocalFile(QFileInfo(urlOrPath).absoluteFilePath());
    if (url.isLocalFile())
        url = urlToShow(url.toLocalFile());

    ++m_loadGeneration;
    m_startSeen = false;
    setReadyState(Loading);
    m_page->load(url);
}

void EditorDocument::stop()
{
    m_page->triggerAction(QWebEnginePage::Stop);
    if (m_readyState < Interactive)
        finishLoading();
}

// Text files are read as the program reads every other text file: as UTF-8
// when the bytes are valid UTF-8 and as windows-1251 otherwise. The engine's
// own guess is not reliable for short letters (two Cyrillic words in
// windows-1251 come out as Latin-1, UTF-8 or GBK), so a .txt file is handed
// over in memory with its charset named. Larger texts, long enough for the
// engine to guess well, and every other file are shown from the file itself.
QUrl EditorDocument::urlToShow(const QString &localFile)
{
    const QUrl fileUrl = QUrl::fromLocalFile(localFile);
    const QFileInfo info(localFile);
    // Only regular files: opening a named pipe would wait for a writer.
    if (!info.isFile() || info.suffix().compare(u"txt"_s, Qt::CaseInsensitive) != 0
        || info.size() > inlineTextBytes)
        return fileUrl;
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return fileUrl; // the engine reports what it makes of it
    const QByteArray bytes = file.read(inlineTextBytes + 1);
    if (bytes.size() > inlineTextBytes)
        return fileUrl; // grew meanwhile
    // The decoding happens only when its result is taken as a string.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    Q_UNUSED(decoded);
    const QString charset = utf8.hasError() ? u"windows-1251"_s : u"UTF-8"_s;
    return QUrl(u"data:text/plain;charset=%1;base64,"_s.arg(charset) + QString::fromLatin1(bytes.toBase64()));
}

void EditorDocument::setReadyState(int state)
{
    if (m_readyState == state)
        return;
    m_readyState = state;
    emit readyStateChanged(state);
}

void EditorDocument::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_startSeen = true;
        m_activeUrl = info.url();
        return;
    }
    if (m_readyState >= Interactive || !m_startSeen || info.url() != m_activeUrl)
        return;
    finishLoading();
}

// Puts the document just shown into design mode and only then reports it
// loaded, so that whoever waits for it can type into it at once.
void EditorDocument::finishLoading()
{
    m_hasDocument = true;
    const quint64 generation = m_loadGeneration;
    QPointer<EditorDocument> self(this);
    m_page->runJavaScript(u"document.designMode = 'on'; true"_s, QWebEngineScript::ApplicationWorld,
        [self, generation](const QVariant &) {
            if (self && self->m_loadGeneration == generation && self->m_readyState < Interactive)
                self->setReadyState(Complete);
        });
}

bool EditorDocument::evaluate(const QString &script, QVariant *result, QString *error)
{
    struct Reply
    {
        bool done = false;
        QVariant value;
    };
    auto reply = std::make_shared<Reply>();
    QEventLoop loop;
    QPointer<QEventLoop> loopAlive(&loop);
    m_page->runJavaScript(
        script, QWebEngineScript::ApplicationWorld, [reply, loopAlive](const QVariant &value) {
            reply->done = true;
            reply->value = value;
            if (loopAlive)
                loopAlive->quit();
        });
    if (!reply->done) {
        QTimer::singleShot(queryTimeoutMs, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
    }
    if (!reply->done) {
        if (error)
            *error = u"HTML-движок не ответил."_s;
        return false;
    }
    *result = reply->value;
    return true;
}

QString EditorDocument::charset()
{
    QVariant value;
    if (!evaluate(u"document.characterSet"_s, &value, nullptr))
        return QString();
    return value.toString();
}

QString EditorDocument::topmostInnerHtml()
{
    static const QString script = uR"js((function () {
        var element = document.body;
        if (!element)
            return '';
        while (element.parentElement)
            element = element.parentElement;
        return element.innerHTML;
    })())js"_s;
    QVariant value;
    if (!evaluate(script, &value, nullptr))
        return QString();
    return value.toString();
}

QString EditorDocument::bodyText()
{
    QString text;
    if (!readBodyText(&text))
        return QString();
    return text;
}

bool EditorDocument::readBodyText(QString *text, QString *error)
{
    // innerText is the rendered text (what outerText gives when read).
    QVariant value;
    if (!evaluate(u"document.body ? [document.body.innerText] : []"_s, &value, error))
        return false;
    const QVariantList list = value.toList();
    if (list.isEmpty()) {
        if (error)
            *error = u"В документе нет тела (body)."_s;
        return false;
    }
    *text = list.first().toString();
    return true;
}

bool EditorDocument::loadHtml(const QString &html, QString *error)
{
    // Parsed apart and then swapped in: a parsed document's scripts are
    // marked as already started, so they never run, and the current document
    // (with its design mode) stays the one the user types into.
    const QString script = uR"js((function (html) {
        var parsed = new DOMParser().parseFromString(html, 'text/html');
        var root = document.adoptNode(parsed.documentElement);
        document.replaceChild(root, document.documentElement);
        // Editing follows the body it was switched on for; switch it anew.
        document.designMode = 'off';
        document.designMode = 'on';
        return true;
    })()js"_s
        + scriptLiteral(html) + u")"_s;
    QVariant value;
    if (!evaluate(script, &value, error))
        return false;
    if (value.toBool() != true) {
        if (error)
            *error = u"HTML-движок не принял документ."_s;
        return false;
    }
    return true;
}

// The engine's own "HTML only" save fetches the document again from where it
// came from, which would drop everything typed since; the letter is written
// from the document as it stands instead, as UTF-8 and saying so.
bool EditorDocument::saveMarkup(const QString &path, QString *error)
{
    static const QString script = uR"js((function () {
        var root = document.documentElement.cloneNode(true);
        var head = root.querySelector('head');
        if (!head) {
            head = document.createElement('head');
            root.insertBefore(head, root.firstChild);
        }
        head.querySelectorAll('meta[charset], meta[http-equiv]').forEach(function (meta) {
            if (meta.hasAttribute('charset') || meta.getAttribute('http-equiv').toLowerCase() == 'content-type')
                meta.remove();
        });
        var charset = document.createElement('meta');
        charset.setAttribute('charset', 'utf-8');
        head.insertBefore(charset, head.firstChild);
        return ['<!DOCTYPE html>\n' + root.outerHTML + '\n'];
    })())js"_s;
    QVariant value;
    if (!evaluate(script, &value, error))
        return false;
    const QVariantList list = value.toList();
    if (list.isEmpty()) {
        if (error)
            *error = u"HTML-движок не отдал документ."_s;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(list.first().toString().toUtf8()) < 0
        || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void EditorDocument::onDownloadRequested(QWebEngineDownloadRequest *download)
{
    // Only the saves asked for by saveAs() write anything; a document that
    // turns into a download is not fetched.
    if (download->isSavePageDownload() && !m_expectedSavePath.isEmpty() && !m_saveDownload) {
        m_saveDownload = download;
        download->accept();
        return;
    }
    download->cancel();
    if (m_readyState < Interactive)
        finishLoading();
}

bool EditorDocument::saveAs(
    const QString &path, QWebEngineDownloadRequest::SavePageFormat format, QString *error)
{
    if (format == QWebEngineDownloadRequest::SingleHtmlSaveFormat)
        return saveMarkup(path, error);

    const QFileInfo target(path);
    // Written into a fresh folder beside the target, so that the final
    // renames stay on one file system and replace atomically.
    QTemporaryDir staging(target.absolutePath() + u"/.tarnwick-save-XXXXXX"_s);
    if (!staging.isValid()) {
        if (error)
            *error = staging.errorString();
        return false;
    }
    const QString stagedFile = staging.filePath(target.fileName());
    m_expectedSavePath = stagedFile;
    m_saveDownload = nullptr;

    QEventLoop loop;
    QTimer::singleShot(saveTimeoutMs, &loop, &QEventLoop::quit);
    QPointer<QEventLoop> loopAlive(&loop);
    auto connection = connect(m_profile.get(), &QWebEngineProfile::downloadRequested, &loop,
        [this, &loop](QWebEngineDownloadRequest *download) {
            if (download != m_saveDownload)
                return;
            if (download->isFinished())
                loop.quit();
            connect(download, &QWebEngineDownloadRequest::isFinishedChanged, &loop, &QEventLoop::quit);
        });
    m_page->save(stagedFile, format);
    loop.exec(QEventLoop::AllEvents);
    disconnect(connection);
    m_expectedSavePath.clear();

    QPointer<QWebEngineDownloadRequest> download = m_saveDownload;
    m_saveDownload = nullptr;
    if (!download || download->state() != QWebEngineDownloadRequest::DownloadCompleted) {
        if (download) {
            if (error)
                *error = download->interruptReasonString();
            download->cancel();
        } else if (error) {
            *error = u"HTML-движок не сохранил документ."_s;
        }
        return false;
    }

    // A complete page keeps its pictures and styles in a folder named after
    // the file; it moves in first, so the page never points at nothing.
    const QString resourceName = target.completeBaseName() + u"_files"_s;
    const QString stagedResources = staging.filePath(resourceName);
    if (QFileInfo(stagedResources).isDir()) {
        const QString finalResources = target.absoluteDir().filePath(resourceName);
        if (QFileInfo::exists(finalResources))
            QDir(finalResources).removeRecursively();
        if (!renameReplacing(stagedResources, finalResources, error))
            return false;
    }
    return renameReplacing(stagedFile, target.absoluteFilePath(), error);
}
