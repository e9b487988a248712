// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageEditor.h"

#include "EditorDocument.h"
#include "EditorHost.h"
#include "FileIo.h"
#include "Rtf2Html.h"
#include "TextLines.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

QString readyText()
{
    return MessageEditor::tr(" Готово");
}

// Ends in a space because loadLetter() and importLetter() append the bare file name straight after
// it.
QString loadingText()
{
    return MessageEditor::tr(" Загрузка ");
}

} // namespace

QString MessageEditor::loadFilter()
{
    return tr("Текстовые документы (*.txt)|*.txt");
}

// The first entry lets all the letter forms be picked together. The entry chosen plays no part
// later: importLetter() goes by the suffix of the file name alone.
QString MessageEditor::importFilter()
{
    return tr("RTF, HTML, HTM, MHT|*.txt;*.rtf;*.html;*.htm;*.mht|Все файлы|*.*");
}

// The order of the three entries is a contract with exportLetter(), which reads filterIndex 2 as
// HTML only and 3 as the web archive, and takes every other index as the complete page. An entry
// added or moved here has to be matched there.
QString MessageEditor::exportFilter()
{
    return tr("Веб-страница, полностью (*.htm;*.html)|*.htm;*.html"
              "|Веб-страница, только HTML (*.htm;*.html)|*.htm;*.html"
              "|Веб-архив, один файл (*.mht)|*.mht");
}

MessageEditor::MessageEditor(EditorDocument &document, EditorHost &host, QObject *parent)
    : QObject(parent)
    , m_document(&document)
    , m_host(host)
{
    m_exportDialog.filter = exportFilter();
    // Asked by exportLetter() instead, once the name has its suffix and the
    // form tells whether a folder of resources comes with it.
    m_exportDialog.promptOverwrite = false;
    connect(&document, &EditorDocument::progressChanged, this, &MessageEditor::showLoadProgress);
    connect(&document, &EditorDocument::readyStateChanged, this, &MessageEditor::onReadyStateChanged);
    connect(&document, &QObject::destroyed, this, &MessageEditor::onDocumentDestroyed);
    m_loadLimit.setSingleShot(true);
    connect(&m_loadLimit, &QTimer::timeout, this, &MessageEditor::stopLoading);
    // Starts from the real state without a signal, so a document that is already loading does not
    // cause a busyChanged(true) for something that was not a change.
    m_busy = isBusy();
}

// Works out the state afresh; m_busy only remembers what was last announced. A load that no
// command started counts as well.
bool MessageEditor::isBusy() const
{
    return m_commandRunning || (m_document && m_document->isLoading());
}

// Call after anything that may change isBusy(). m_busy is stored before the signal, so a slot that
// leads back here compares against the new value and does not announce it twice.
void MessageEditor::updateBusy()
{
    const bool busy = isBusy();
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

// The gate of every command but stopLoading() and clearLetter(). Once it has returned true, each
// path of the command has to reach endCommand(), or all later commands are refused.
bool MessageEditor::beginCommand()
{
    if (m_commandRunning || !m_document)
        return false;
    m_commandRunning = true;
    updateBusy();
    return true;
}

// Drops any step still waiting, so a later load cannot run the rest of a finished command. The
// running flag falls before the signals, which lets a slot of commandFinished() start the next
// command. The editor may still be busy then, if the document is loading.
void MessageEditor::endCommand()
{
    m_afterLoad = nullptr;
    m_loadLimit.stop();
    m_commandRunning = false;
    updateBusy();
    emit commandFinished();
}

// May run next before it returns, so callers do nothing after it. A single slot for the waiting
// step is enough because only one command runs at a time.
void MessageEditor::whenLoaded(std::function<void()> next)
{
    if (!m_document) {
        endCommand();
        return;
    }
    if (m_document->readyState() >= EditorDocument::Interactive) {
        next();
        return;
    }
    m_afterLoad = std::move(next);
    m_loadLimit.start(documentWaitLimitMs);
}

// Hears every load, including those without a command, hence updateBusy() before the test for a
// waiting step.
void MessageEditor::onReadyStateChanged(int state)
{
    updateBusy();
    if (state < EditorDocument::Interactive || !m_afterLoad)
        return;
    m_loadLimit.stop();
    // The slot is emptied before the call because the step may reach endCommand(), which clears
    // m_afterLoad and would otherwise destroy the function while it is running.
    const std::function<void()> next = std::exchange(m_afterLoad, nullptr);
    next();
}

void MessageEditor::onDocumentDestroyed()
{
    // The steps after the load had only the document to work on.
    if (m_afterLoad)
        endCommand();
    else
        updateBusy();
}

// The charset is only a report, so without a document next runs at once and the command still
// ends.
void MessageEditor::reportCharsetThen(std::function<void()> next)
{
    if (!m_document || !m_document->hasDocument()) {
        next();
        return;
    }
    QPointer<MessageEditor> self(this);
    // The callers' next holds a plain this, so it must not run once the editor is gone; the
    // guarded pointer is tested first for that reason.
    m_document->requestSendingCharset([self, next = std::move(next)](const QString &charset) {
        if (!self)
            return;
        if (self->m_document)
            self->m_host.reportCharset(charset);
        next();
    });
}

// The bar, the status text and the end of the command all wait for the charset answer, so the
// editor stays busy until then.
void MessageEditor::finishLoad()
{
    reportCharsetThen([this] {
        m_host.setProgressBarVisible(false);
        m_host.setStatusText(readyText());
        endCommand();
    });
}

void MessageEditor::loadLetter()
{
    if (!beginCommand())
        return;
    // The host's dialog state is shared with importLetter(), so the name and filter left by the
    // other command are replaced before each prompt.
    FileDialogState &dialog = m_host.openDialog();
    dialog.fileName.clear();
    dialog.filter = loadFilter();
    // The document is tested again after the prompt, since it may have gone while the dialog was
    // open.
    if (m_host.prompter().executeOpen(dialog) && m_document) {
        const QString fileName = dialog.fileName;
        m_host.setStatusText(loadingText() + QFileInfo(fileName).fileName());
        m_document->navigate(u"about:blank"_s);
        m_host.setProgressBarVisible(true);
        m_document->navigate(fileName);
        whenLoaded([this] { finishLoad(); });
        return;
    }
    // A cancelled prompt also ends here, which puts the ready text back and reports the charset;
    // importLetter() just ends its command.
    finishLoad();
}

void MessageEditor::saveLetterAsText()
{
    if (!beginCommand())
        return;
    FileDialogState &dialog = m_host.saveDialog();
    dialog.fileName.clear();
    if (!m_host.prompter().executeSave(dialog) || !m_document) {
        endCommand();
        return;
    }
    // Copied, because dialog refers to the host's shared state and the text arrives later.
    const QString fileName = dialog.fileName;
    QPointer<MessageEditor> self(this);
    m_document->readBodyText([self, fileName](bool ok, const QString &text, const QString &readError) {
        if (!self)
            return;
        // Holds the read error first and is overwritten by writeFile() when that fails, so either
        // message shows the cause that belongs to it.
        QString error = readError;
        if (!ok)
            self->m_host.prompter().showError(tr("Не удалось взять текст письма: %1").arg(error));
        else if (!TextLines::writeFile(fileName, TextLines::split(text), &error))
            self->m_host.prompter().showError(
                tr("Не удалось сохранить файл \"%1\": %2").arg(fileName, error));
        self->endCommand();
    });
}

// Ends no command by itself. The waiting step stays in m_afterLoad and runs when the document next
// reports a state of Interactive or beyond.
void MessageEditor::stopLoading()
{
    if (m_document)
        m_document->stop();
}

void MessageEditor::refreshLetter()
{
    if (!beginCommand())
        return;
    m_host.setProgressBarVisible(true);
    // Repaints only; the document and what was typed into it stay.
    m_document->view()->update();
    reportCharsetThen([this] {
        m_host.setProgressBarVisible(false);
        endCommand();
    });
}

void MessageEditor::importLetter()
{
    if (!beginCommand())
        return;
    FileDialogState &dialog = m_host.openDialog();
    dialog.fileName.clear();
    dialog.filter = importFilter();
    if (!m_host.prompter().executeOpen(dialog) || !m_document) {
        endCommand();
        return;
    }
    const QString fileName = dialog.fileName;
    m_host.setStatusText(loadingText() + QFileInfo(fileName).fileName());
    m_document->navigate(u"about:blank"_s);
    m_host.setProgressBarVisible(true);
    // Only the last suffix counts, in any case: "LETTER.RTF" is converted, while "letter.rtf.html"
    // is opened by the engine directly.
    if (QFileInfo(fileName).suffix().compare(u"rtf"_s, Qt::CaseInsensitive) != 0) {
        m_document->navigate(fileName);
        whenLoaded([this] { finishLoad(); });
    } else {
        importConvertedRtf(fileName);
    }
}

void MessageEditor::importConvertedRtf(const QString &fileName)
{
    QByteArray bytes;
    QString error;
    if (!FileIo::readAll(fileName, &bytes, &error)) {
        m_host.prompter().showError(tr("Не удалось прочитать файл \"%1\": %2").arg(fileName, error));
        endCommand();
        return;
    }
    // An RTF document is read as bytes, so its own code pages decide what raw
    // 8-bit text means; anything else is a text file as before.
    QString html;
    if (Rtf2Html::IsRtf(QByteArrayView(bytes))) {
        html = Rtf2Html::ConvertRtfBytesToHtml(bytes);
    } else {
        // Gives every line, the last one too, the same ending: lines "a" and "b" become
        // "a\r\nb\r\n", whatever line ends the file had.
        QString text;
        for (const QString &line : TextLines::split(TextLines::decodeBytes(bytes)))
            text += line + u"\r\n"_s;
        html = Rtf2Html::ConvertToHtml(text);
    }
    // The converted letter goes into the blank document just opened.
    whenLoaded([this, html] {
        QPointer<MessageEditor> self(this);
        m_document->loadHtml(html, [self](bool ok, const QString &error) {
            if (!self)
                return;
            // A failure goes to the log only; finishLoad() follows either way, so the command ends
            // and the bar is hidden.
            if (!ok)
                qWarning("Import: the converted document was not loaded: %s", qPrintable(error));
            self->finishLoad();
        });
    });
}

void MessageEditor::exportLetter()
{
    if (!beginCommand())
        return;
    // The name is not cleared first, unlike in the other commands: this dialog state belongs to
    // the export alone and offers the previous choice again.
    if (!m_host.prompter().executeSave(m_exportDialog) || !m_document) {
        reportCharsetThen([this] { endCommand(); });
        return;
    }
    QWebEngineDownloadRequest::SavePageFormat format = QWebEngineDownloadRequest::CompleteHtmlSaveFormat;
    QString defaultSuffix = u".htm"_s;
    // Index 1 keeps the defaults above. With index 3, the typed name "letter" is saved as
    // "letter.mht".
    if (m_exportDialog.filterIndex == 2) {
        format = QWebEngineDownloadRequest::SingleHtmlSaveFormat;
    } else if (m_exportDialog.filterIndex == 3) {
        format = QWebEngineDownloadRequest::MimeHtmlSaveFormat;
        defaultSuffix = u".mht"_s;
    }
    QString fileName = m_exportDialog.fileName;
    // Any suffix the user typed is kept, even one that does not fit the form: "letter.txt" stays
    // as it is.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += defaultSuffix;
    // Comes after the suffix is added, so the question is about the file that will really be
    // written.
    if (!confirmExportTarget(fileName, format)) {
        reportCharsetThen([this] { endCommand(); });
        return;
    }
    // Export failures are not shown to the user; a failed export leaves no
    // file, or the earlier one, behind.
    QPointer<MessageEditor> self(this);
    m_document->saveAs(fileName, format, [self, fileName](bool ok, const QString &error) {
        if (!self)
            return;
        if (!ok)
            qWarning("Export to %s failed: %s", qPrintable(fileName), qPrintable(error));
        self->reportCharsetThen([self] { self->endCommand(); });
    });
}

// One question names everything the export is about to replace: the file
// and, for a complete page, the folder of its resources. The save only moves
// its own files into an existing folder, so the question says what stays.
bool MessageEditor::confirmExportTarget(
    const QString &fileName, QWebEngineDownloadRequest::SavePageFormat format)
{
    const QFileInfo file(fileName);
    // exists() follows a link and is false when its target is missing, so isSymLink() is needed to
    // notice a dangling link.
    const bool fileThere = file.exists() || file.isSymLink();
    bool folderThere = false;
    QString folderName;
    if (format == QWebEngineDownloadRequest::CompleteHtmlSaveFormat) {
        // Only the last suffix is dropped: "letter.old.htm" gives the folder "letter.old_files".
        folderName = file.completeBaseName() + u"_files"_s;
        const QFileInfo folder(file.absoluteDir().filePath(folderName));
        folderThere = folder.exists() || folder.isSymLink();
        // Refuses a link even when it leads to a folder, because isDir() alone would follow it.
        if (folderThere && (!folder.isDir() || folder.isSymLink())) {
            m_host.prompter().showError(
                tr("Для файлов страницы \"%1\" нужна папка \"%2\", но под этим именем уже есть файл. "
                   "Переименуйте или уберите его либо выберите другое имя и повторите экспорт.")
                    .arg(file.fileName(), folderName));
            return false;
        }
    }
    QString question;
    if (fileThere && folderThere)
        question = tr("Файл \"%1\" и папка \"%2\" уже есть. Заменить файл и записать в папку "
                      "новые файлы страницы? Остальное в папке останется.")
                       .arg(file.fileName(), folderName);
    else if (fileThere)
        question = tr("Файл \"%1\" уже есть. Заменить его?").arg(file.fileName());
    else if (folderThere)
        question = tr("Папка \"%1\" уже есть. Записать в неё новые файлы страницы? "
                      "Остальное в папке останется.")
                       .arg(folderName);
    else
        return true;
    return m_host.prompter().askYesNo(tr("Подтверждение"), question);
}

void MessageEditor::clearLetter()
{
    // Refused while a command runs, like the commands themselves: the blank
    // page would end that command's load early.
    if (m_commandRunning || !m_document)
        return;
    // Not run as a command: commandFinished() is not emitted, and busyChanged() follows the
    // document's own loading state.
    m_document->navigate(u"about:blank"_s);
}

// Progress counts only while a command has put the bar up, so the blank page of clearLetter() does
// not move a hidden bar.
void MessageEditor::showLoadProgress(int progress, int progressMax)
{
    if (!m_host.isProgressBarVisible())
        return;
    m_host.setProgressRange(progressMax);
    m_host.setProgressPosition(progress);
}
