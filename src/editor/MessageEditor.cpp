// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageEditor.h"

#include "EditorDocument.h"
#include "EditorHost.h"
#include "Rtf2Html.h"
#include "TextLines.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

const QString readyText = u" Готово"_s;
const QString loadingText = u" Загрузка "_s;

} // namespace

const QString MessageEditor::loadFilter = u"Текстовые документы (*.txt)|*.txt"_s;
const QString MessageEditor::importFilter
    = u"RTF, HTML, HTM, MHT|*.txt;*.rtf;*.html;*.htm;*.mht|Все файлы|*.*"_s;
const QString MessageEditor::exportFilter = u"Веб-страница, полностью (*.htm;*.html)|*.htm;*.html"
                                            u"|Веб-страница, только HTML (*.htm;*.html)|*.htm;*.html"
                                            u"|Веб-архив, один файл (*.mht)|*.mht"_s;

MessageEditor::MessageEditor(EditorDocument &document, EditorHost &host, QObject *parent)
    : QObject(parent)
    , m_document(document)
    , m_host(host)
{
    m_exportDialog.filter = exportFilter;
    m_exportDialog.promptOverwrite = true;
    connect(&m_document, &EditorDocument::progressChanged, this, &MessageEditor::WebBrowser1ProgressChange);
}

bool MessageEditor::waitForDocument()
{
    if (m_document.readyState() >= EditorDocument::Interactive)
        return true;
    QPointer<EditorDocument> document(&m_document);
    QEventLoop loop;
    connect(&m_document, &EditorDocument::readyStateChanged, &loop, [&loop](int state) {
        if (state >= EditorDocument::Interactive)
            loop.quit();
    });
    connect(&m_document, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, [document] {
        if (document)
            document->stop();
    });
    limit.start(documentWaitLimitMs);
    // Events of every kind, so that the user can stop the load, start
    // another command or close the window meanwhile.
    if (m_document.readyState() < EditorDocument::Interactive)
        loop.exec(QEventLoop::AllEvents);
    return !document.isNull();
}

void MessageEditor::load()
{
    FileDialogState &dialog = m_host.openDialog();
    dialog.fileName.clear();
    dialog.filter = loadFilter;
    if (m_host.prompter().executeOpen(dialog)) {
        const QString fileName = dialog.fileName;
        m_host.setStatusText(loadingText + QFileInfo(fileName).fileName());
        clear();
        m_host.setProgressBarVisible(true);
        m_document.navigate(fileName);
        if (!waitForDocument())
            return;
    }
    if (m_document.hasDocument())
        m_host.ReportCharset();
    m_host.setProgressBarVisible(false);
    m_host.setStatusText(readyText);
}

void MessageEditor::save()
{
    FileDialogState &dialog = m_host.saveDialog();
    dialog.fileName.clear();
    if (!m_host.prompter().executeSave(dialog))
        return;
    QString text;
    QString error;
    if (!m_document.readBodyText(&text, &error)) {
        m_host.prompter().showError(u"Не удалось взять текст письма: %1"_s.arg(error));
        return;
    }
    if (!TextLines::writeFile(dialog.fileName, TextLines::split(text), &error))
        m_host.prompter().showError(u"Не удалось сохранить файл \"%1\": %2"_s.arg(dialog.fileName, error));
}

void MessageEditor::stopLoading()
{
    m_document.stop();
}

void MessageEditor::refresh()
{
    m_host.setProgressBarVisible(true);
    // Repaints only; the document and what was typed into it stay.
    m_document.view()->update();
    if (m_document.hasDocument())
        m_host.ReportCharset();
    m_host.setProgressBarVisible(false);
}

void MessageEditor::importFile()
{
    FileDialogState &dialog = m_host.openDialog();
    dialog.fileName.clear();
    dialog.filter = importFilter;
    if (!m_host.prompter().executeOpen(dialog))
        return;
    const QString fileName = dialog.fileName;
    m_host.setStatusText(loadingText + QFileInfo(fileName).fileName());
    clear();
    m_host.setProgressBarVisible(true);
    if (QFileInfo(fileName).suffix().compare(u"rtf"_s, Qt::CaseInsensitive) != 0) {
        m_document.navigate(fileName);
        if (!waitForDocument())
            return;
    } else {
        QStringList lines;
        QString error;
        if (!TextLines::readFile(fileName, &lines, &error)) {
            m_host.prompter().showError(u"Не удалось прочитать файл \"%1\": %2"_s.arg(fileName, error));
            return;
        }
        QString text;
        for (const QString &line : std::as_const(lines))
            text += line + u"\r\n"_s;
        const QString html = Rtf2Html::ConvertToHtml(text);
        // The converted letter goes into the blank document Clear opened.
        if (!waitForDocument())
            return;
        if (!m_document.loadHtml(html, &error))
            qWarning("Import: the converted document was not loaded: %s", qPrintable(error));
    }
    if (m_document.hasDocument())
        m_host.ReportCharset();
    m_host.setProgressBarVisible(false);
    m_host.setStatusText(readyText);
}

void MessageEditor::exportDocument()
{
    if (m_host.prompter().executeSave(m_exportDialog)) {
        QWebEngineDownloadRequest::SavePageFormat format = QWebEngineDownloadRequest::CompleteHtmlSaveFormat;
        QString defaultSuffix = u".htm"_s;
        if (m_exportDialog.filterIndex == 2) {
            format = QWebEngineDownloadRequest::SingleHtmlSaveFormat;
        } else if (m_exportDialog.filterIndex == 3) {
            format = QWebEngineDownloadRequest::MimeHtmlSaveFormat;
            defaultSuffix = u".mht"_s;
        }
        QString fileName = m_exportDialog.fileName;
        if (QFileInfo(fileName).suffix().isEmpty())
            fileName += defaultSuffix;
        // Export failures are not shown to the user; a failed export leaves
        // no file, or the earlier one, behind.
        QString error;
        if (!m_document.saveAs(fileName, format, &error))
            qWarning("Export to %s failed: %s", qPrintable(fileName), qPrintable(error));
    }
    if (m_document.hasDocument())
        m_host.ReportCharset();
}

void MessageEditor::clear()
{
    m_document.navigate(u"about:blank"_s);
}

void MessageEditor::WebBrowser1ProgressChange(int progress, int progressMax)
{
    if (!m_host.isProgressBarVisible())
        return;
    m_host.setProgressRange(progressMax);
    m_host.setProgressPosition(progress);
    QCoreApplication::processEvents();
}
