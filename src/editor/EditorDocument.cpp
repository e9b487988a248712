// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"

#include "EditorPage.h"
#include "Windows1251.h"

#include <QCoreApplication>
#include <QDir>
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

namespace fs = std::filesystem;

namespace {

// The largest text file handed over in memory: its base64 form must stay
// well inside the engine's limit on the length of an address (2 MiB).
constexpr qint64 inlineTextBytes = 1024 * 1024;

// A JavaScript expression giving text exactly (JSON is valid JavaScript).
QString scriptLiteral(const QString &text)
{
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json) + u"[0]"_s;
}

// Runs call from the event loop, after the current handler has returned.
// The application object is the context, so the call happens even when the
// document that posted it is destroyed meanwhile.
void post(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

QString goneReason()
{
    return EditorDocument::tr("Окно письма закрыто. Откройте письмо снова и повторите команду.");
}

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

QString fromPath(const fs::path &path)
{
    return QString::fromStdU16String(path.u16string());
}

QString renameFailure(const fs::path &to, const std::error_code &code)
{
    return EditorDocument::tr("Не удалось записать \"%1\": %2. Проверьте права на папку и повторите.")
        .arg(fromPath(to), QString::fromLocal8Bit(code.message()));
}

// Moves what a save staged in the folder from into the existing folder to:
// files replace their namesakes, subfolders are merged the same way, and
// whatever else to holds stays. A name taken by an entry of another kind
// stops the move, so no folder is replaced and nothing is written through a
// link to a folder.
bool mergeInto(const fs::path &from, const fs::path &to, QString *error)
{
    std::error_code code;
    for (fs::directory_iterator it(from, code), end; !code && it != end; it.increment(code)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const fs::file_status sourceStatus = fs::symlink_status(source, code);
        if (code)
            break;
        const fs::file_status targetStatus = fs::symlink_status(target, code);
        code.clear(); // a missing target is no error
        if (fs::is_directory(sourceStatus) && fs::is_directory(targetStatus)) {
            if (!mergeInto(source, target, error))
                return false;
            continue;
        }
        // Renaming over a file or a link replaces it; a folder is never replaced.
        if (fs::exists(targetStatus) && (fs::is_directory(targetStatus) || fs::is_directory(sourceStatus))) {
            *error = EditorDocument::tr("На месте \"%1\" уже есть другой файл или папка. "
                                        "Переименуйте или уберите его и повторите.")
                         .arg(fromPath(target));
            return false;
        }
        fs::rename(source, target, code);
        if (code) {
            *error = renameFailure(target, code);
            return false;
        }
    }
    if (code) {
        *error = renameFailure(to, code);
        return false;
    }
    return true;
}

} // namespace

struct EditorDocument::PendingScript
{
    ScriptCallback done;
};

struct EditorDocument::SaveJob
{
    DoneCallback done;
    QFileInfo target;
    std::unique_ptr<QTemporaryDir> staging;
    QString stagedFile;
    QPointer<QWebEngineDownloadRequest> download;
    QTimer limit;
};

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

    m_changeWatch = new QTimer(this);
    m_changeWatch->setInterval(changeWatchIntervalMs);
    connect(m_changeWatch, &QTimer::timeout, this, &EditorDocument::watchForChanges);
}

EditorDocument::~EditorDocument()
{
    // Whoever still waits hears of the end first, from the event loop: the
    // page's destruction would otherwise answer the queries with nothing.
    const QList<std::shared_ptr<PendingScript>> pending = std::exchange(m_pendingScripts, {});
    for (const std::shared_ptr<PendingScript> &query : pending)
        post([done = std::move(query->done)] { done(false, QVariant(), goneReason()); });
    if (m_save) {
        if (m_save->download)
            m_save->download->cancel();
        post([done = std::move(m_save->done)] { done(false, goneReason()); });
        m_save.reset();
    }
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
    m_changeWatch->start();
}

// The engine tells nothing about edits while the document's own scripts are
// off, so the program's script world keeps an observer of its own in the
// document that counts every change, and the count is looked at on a timer.
// That is cheap for any size of letter, unlike comparing the markup, and
// misses no kind of edit: typing, commands, pastes, drops and undo alike.
// A document without the observer yet is a new one: shown by a navigation,
// which changes the letter too, unless it is the first one ever shown.
//
// The same look turns pictures pasted from the clipboard into data: the
// engine gives them blob: addresses, which live only as long as this
// document and mean nothing in a mail.
void EditorDocument::watchForChanges()
{
    if (m_watchRunning || !m_hasDocument || isLoading())
        return;
    static const QString script = uR"js((function () {
        var watch = window.tarnwickWatch;
        var fresh = !watch;
        if (fresh) {
            watch = window.tarnwickWatch = { changes: 0 };
            new MutationObserver(function (records) { watch.changes += records.length; })
                .observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
        }
        document.querySelectorAll('img[src^="blob:"]').forEach(function (img) {
            if (!img.complete || !img.naturalWidth)
                return; // looked at again next time
            var canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            canvas.getContext('2d').drawImage(img, 0, 0);
            img.src = canvas.toDataURL('image/png');
        });
        return [fresh, watch.changes];
    })())js"_s;
    m_watchRunning = true;
    QPointer<EditorDocument> self(this);
    evaluate(script, [self](bool ok, const QVariant &value, const QString &) {
        if (!self)
            return;
        self->m_watchRunning = false;
        const QVariantList answer = value.toList();
        if (!ok || answer.size() != 2)
            return;
        const bool fresh = answer.at(0).toBool();
        const qint64 changes = answer.at(1).toLongLong();
        bool changed = changes != self->m_changesSeen;
        // A new document replaced the letter, unless it is the first one
        // shown, even when no look fell on the one before.
        if (fresh)
            changed = self->m_loadGeneration > 1;
        self->m_changesSeen = changes;
        if (changed)
            emit self->contentsChanged();
    });
}

void EditorDocument::execCommand(const QString &command, const QString &value, DoneCallback done)
{
    // A caret inside a link stands for the whole link when it is removed.
    const QString script = uR"js((function (command, value) {
        if (command === 'unlink') {
            var selection = window.getSelection();
            var node = selection.rangeCount && selection.isCollapsed ? selection.anchorNode : null;
            while (node && !(node.nodeType === 1 && node.localName === 'a' && node.hasAttribute('href')))
                node = node.parentNode;
            if (node) {
                var range = document.createRange();
                range.selectNodeContents(node);
                selection.removeAllRanges();
                selection.addRange(range);
            }
        }
        return document.execCommand(command, false, value);
    })()js"_s
        + scriptLiteral(command) + u", "_s + scriptLiteral(value) + u")"_s;
    evaluate(script, [done = std::move(done)](bool ok, const QVariant &value, const QString &error) {
        if (!ok)
            done(false, error);
        else if (value.toBool() != true)
            done(false, tr("Команда не применима здесь. Поставьте курсор в текст письма и повторите."));
        else
            done(true, QString());
    });
}

void EditorDocument::requestFormatState(FormatCallback done)
{
    static const QString script = uR"js((function () {
        function state(name) {
            try { return document.queryCommandState(name); } catch (e) { return false; }
        }
        function value(name) {
            try { return String(document.queryCommandValue(name)); } catch (e) { return ''; }
        }
        // Chromium's font sizes 1 to 7 in pixels, as queryCommandValue maps them.
        function legacySize(px) {
            var sizes = [10, 13, 16, 18, 24, 32, 48], best = 1;
            for (var i = 1; i < sizes.length; ++i) {
                if (Math.abs(sizes[i] - px) < Math.abs(sizes[best - 1] - px))
                    best = i + 1;
            }
            return best;
        }
        var inLink = false;
        var selection = window.getSelection();
        var fontFamily = value('fontName'), fontSize = value('fontSize');
        if ((!selection.rangeCount || !fontFamily || !fontSize) && document.body) {
            // No caret yet: the font at the letter's first words, where the
            // caret goes when the letter is clicked.
            var node = selection.rangeCount ? selection.anchorNode : null;
            if (!node) {
                var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
                    acceptNode: function (text) { return /\S/.test(text.data) ? 1 : 3; }
                });
                node = walker.nextNode();
            }
            var element = node ? (node.nodeType === 1 ? node : node.parentElement) : null;
            var style = getComputedStyle(element || document.body);
            if (!selection.rangeCount || !fontFamily)
                fontFamily = style.fontFamily;
            if (!selection.rangeCount || !fontSize)
                fontSize = String(legacySize(parseFloat(style.fontSize)));
        }
        for (var node = selection.rangeCount ? selection.anchorNode : null; node; node = node.parentNode) {
            if (node.nodeType === 1 && node.localName === 'a' && node.hasAttribute('href')) {
                inLink = true;
                break;
            }
        }
        return {
            bold: state('bold'), italic: state('italic'), underline: state('underline'),
            strikeThrough: state('strikeThrough'),
            alignment: state('justifyCenter') ? 'center' : state('justifyRight') ? 'right'
                : state('justifyFull') ? 'justify' : 'left',
            bulletedList: state('insertUnorderedList'), numberedList: state('insertOrderedList'),
            fontFamily: fontFamily, fontSize: fontSize, inLink: inLink
        };
    })())js"_s;
    evaluate(script, [done = std::move(done)](bool ok, const QVariant &value, const QString &) {
        const QVariantMap map = value.toMap();
        FormatState state;
        if (!ok || map.isEmpty()) {
            done(false, state);
            return;
        }
        state.bold = map.value(u"bold"_s).toBool();
        state.italic = map.value(u"italic"_s).toBool();
        state.underline = map.value(u"underline"_s).toBool();
        state.strikeThrough = map.value(u"strikeThrough"_s).toBool();
        state.alignment = map.value(u"alignment"_s).toString();
        state.bulletedList = map.value(u"bulletedList"_s).toBool();
        state.numberedList = map.value(u"numberedList"_s).toBool();
        state.fontFamily = map.value(u"fontFamily"_s).toString();
        state.fontSize = map.value(u"fontSize"_s).toString().toInt();
        state.inLink = map.value(u"inLink"_s).toBool();
        done(true, state);
    });
}

void EditorDocument::evaluate(const QString &script, ScriptCallback done)
{
    auto pending = std::make_shared<PendingScript>();
    pending->done = std::move(done);
    m_pendingScripts.append(pending);
    const std::weak_ptr<PendingScript> query = pending;
    QPointer<EditorDocument> self(this);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, query](const QVariant &value) {
        // Posted: the engine may answer from inside runJavaScript itself.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, query, value] {
                    if (const std::shared_ptr<PendingScript> pending = query.lock())
                        self->answerScript(pending, true, value, QString());
                },
                Qt::QueuedConnection);
    });
    QTimer::singleShot(queryTimeoutMs, this, [this, query] {
        if (const std::shared_ptr<PendingScript> pending = query.lock())
            answerScript(pending, false, QVariant(),
                tr("HTML-движок не ответил. Повторите команду; если не поможет, перезапустите программу."));
    });
}

// The first of the answer and the time limit wins; the other finds the
// query gone.
void EditorDocument::answerScript(
    const std::shared_ptr<PendingScript> &pending, bool ok, const QVariant &value, const QString &error)
{
    if (!m_pendingScripts.removeOne(pending))
        return;
    const ScriptCallback done = std::move(pending->done);
    done(ok, value, error);
}

void EditorDocument::requestCharset(TextCallback done)
{
    evaluate(u"document.characterSet"_s,
        [done = std::move(done)](
            bool ok, const QVariant &value, const QString &) { done(ok ? value.toString() : QString()); });
}

void EditorDocument::requestSendingCharset(TextCallback done)
{
    if (!m_hasDocument) {
        post([done = std::move(done)] { done(QString()); });
        return;
    }
    requestTopmostInnerHtml([done = std::move(done)](const QString &markup) {
        done(markup.isNull() ? QString() : Windows1251::mailCharset(markup));
    });
}

void EditorDocument::requestBody(bool html, TextCallback done)
{
    if (!m_hasDocument) {
        post([done = std::move(done)] { done(u" "_s); });
        return;
    }
    if (html) {
        requestTopmostInnerHtml(std::move(done));
        return;
    }
    readBodyText([done = std::move(done)](
                     bool ok, const QString &text, const QString &) { done(ok ? text : QString()); });
}

void EditorDocument::requestTopmostInnerHtml(TextCallback done)
{
    static const QString script = uR"js((function () {
        var element = document.body;
        if (!element)
            return '';
        while (element.parentElement)
            element = element.parentElement;
        return element.innerHTML;
    })())js"_s;
    evaluate(script, [done = std::move(done)](bool ok, const QVariant &value, const QString &) {
        done(ok ? value.toString() : QString());
    });
}

void EditorDocument::readBodyText(ReadCallback done)
{
    // innerText is the rendered text (what outerText gives when read).
    evaluate(u"document.body ? [document.body.innerText] : []"_s,
        [done = std::move(done)](bool ok, const QVariant &value, const QString &error) {
            if (!ok) {
                done(false, QString(), error);
                return;
            }
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                done(false, QString(),
                    tr("В документе нет тела (body). Очистите письмо или загрузите его заново."));
                return;
            }
            done(true, list.first().toString(), QString());
        });
}

void EditorDocument::loadHtml(const QString &html, DoneCallback done)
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
    evaluate(script, [done = std::move(done)](bool ok, const QVariant &value, const QString &error) {
        if (!ok)
            done(false, error);
        else if (value.toBool() != true)
            done(false, tr("HTML-движок не принял документ. Проверьте файл и повторите."));
        else
            done(true, QString());
    });
}

// The engine's own "HTML only" save fetches the document again from where it
// came from, which would drop everything typed since; the letter is written
// from the document as it stands instead, as UTF-8 and saying so.
void EditorDocument::saveMarkup(const QString &path, DoneCallback done)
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
    evaluate(script, [path, done = std::move(done)](bool ok, const QVariant &value, const QString &error) {
        if (!ok) {
            done(false, error);
            return;
        }
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            done(false, tr("HTML-движок не отдал документ. Повторите сохранение."));
            return;
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(list.first().toString().toUtf8()) < 0
            || !file.commit()) {
            done(false,
                tr("Не удалось записать \"%1\": %2. Проверьте права на папку и повторите.")
                    .arg(path, file.errorString()));
            return;
        }
        done(true, QString());
    });
}

void EditorDocument::onDownloadRequested(QWebEngineDownloadRequest *download)
{
    // Only the saves asked for by saveAs() write anything; a document that
    // turns into a download is not fetched.
    if (download->isSavePageDownload() && m_save && !m_save->download) {
        m_save->download = download;
        connect(
            download, &QWebEngineDownloadRequest::isFinishedChanged, this, &EditorDocument::onSaveFinished);
        download->accept();
        if (download->isFinished())
            onSaveFinished();
        return;
    }
    download->cancel();
    if (m_readyState < Interactive)
        finishLoading();
}

void EditorDocument::saveAs(
    const QString &path, QWebEngineDownloadRequest::SavePageFormat format, DoneCallback done)
{
    if (format == QWebEngineDownloadRequest::SingleHtmlSaveFormat) {
        saveMarkup(path, std::move(done));
        return;
    }
    if (m_save) {
        post([done = std::move(done)] {
            done(false, tr("Письмо ещё сохраняется. Дождитесь конца сохранения и повторите."));
        });
        return;
    }

    auto job = std::make_unique<SaveJob>();
    job->done = std::move(done);
    job->target = QFileInfo(path);
    // Written into a fresh folder beside the target, so that the final
    // renames stay on one file system and replace atomically.
    job->staging = std::make_unique<QTemporaryDir>(job->target.absolutePath() + u"/.tarnwick-save-XXXXXX"_s);
    if (!job->staging->isValid()) {
        post([done = std::move(job->done), folder = job->target.absolutePath(),
                 reason = job->staging->errorString()] {
            done(false,
                tr("Не удалось писать в папку \"%1\": %2. Выберите другую папку.").arg(folder, reason));
        });
        return;
    }
    job->stagedFile = job->staging->filePath(job->target.fileName());
    job->limit.setSingleShot(true);
    connect(&job->limit, &QTimer::timeout, this,
        [this] { endSave(false, tr("HTML-движок не сохранил документ вовремя. Повторите сохранение.")); });
    job->limit.start(saveTimeoutMs);
    m_save = std::move(job);
    m_page->save(m_save->stagedFile, format);
}

void EditorDocument::onSaveFinished()
{
    if (!m_save || !m_save->download || !m_save->download->isFinished())
        return;
    QWebEngineDownloadRequest *download = m_save->download;
    if (download->state() != QWebEngineDownloadRequest::DownloadCompleted) {
        endSave(false,
            tr("HTML-движок не сохранил документ (%1). Повторите сохранение.")
                .arg(download->interruptReasonString()));
        return;
    }

    // A complete page keeps its pictures and styles in a folder named after
    // the file; it moves in first, so the page never points at nothing.
    const QFileInfo &target = m_save->target;
    const QString resourceName = target.completeBaseName() + u"_files"_s;
    const fs::path stagedResources = toPath(m_save->staging->filePath(resourceName));
    const fs::path finalResources = toPath(target.absoluteDir().filePath(resourceName));
    std::error_code code;
    QString error;
    if (fs::is_directory(fs::symlink_status(stagedResources, code))) {
        const fs::file_status existing = fs::symlink_status(finalResources, code);
        if (!fs::exists(existing)) {
            fs::rename(stagedResources, finalResources, code);
            if (code) {
                endSave(false, renameFailure(finalResources, code));
                return;
            }
        } else if (!fs::is_directory(existing)) {
            endSave(false,
                tr("На месте папки \"%1\" есть файл. Переименуйте или уберите его и повторите.")
                    .arg(fromPath(finalResources)));
            return;
        } else if (!mergeInto(stagedResources, finalResources, &error)) {
            endSave(false, error);
            return;
        }
    }
    fs::rename(toPath(m_save->stagedFile), toPath(target.absoluteFilePath()), code);
    if (code) {
        endSave(false, renameFailure(toPath(target.absoluteFilePath()), code));
        return;
    }
    endSave(true, QString());
}

void EditorDocument::endSave(bool ok, const QString &error)
{
    if (!m_save)
        return;
    const std::unique_ptr<SaveJob> job = std::move(m_save);
    if (job->download) {
        disconnect(job->download, nullptr, this, nullptr);
        if (!job->download->isFinished())
            job->download->cancel();
    }
    // Posted: the engine may report the end from inside save().
    post([done = std::move(job->done), ok, error] { done(ok, error); });
}
