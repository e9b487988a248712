// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "TypeText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {
constexpr int loadTimeoutMs = 20000;
}

class TestEditorDocument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsBlankAndEditable();
    void typingChangesTheBody();
    void loadHtmlGivesMarkupAndText();
    void scriptsDoNotRun_data();
    void scriptsDoNotRun();
    void textFileEncodings_data();
    void textFileEncodings();
    void refreshDoesNotLeaveTheDocument();
    void stopEndsTheWait();
    void saveFormatsLoadBack_data();
    void saveFormatsLoadBack();
    void saveToMissingFolderFails();

private:
    void openAndWait(const QString &urlOrPath);
    QString writeFile(const QString &name, const QByteArray &bytes);
    void typeIntoDocument(const QString &text);

    std::unique_ptr<EditorDocument> m_document;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEditorDocument::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_document = std::make_unique<EditorDocument>();
    m_document->resize(500, 300);
    m_document->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_document.get()));
    m_document->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_document.get()));
}

void TestEditorDocument::cleanup()
{
    m_document.reset();
    m_dir.reset();
}

void TestEditorDocument::openAndWait(const QString &urlOrPath)
{
    m_document->navigate(urlOrPath);
    QCOMPARE_LT(m_document->readyState(), int(EditorDocument::Interactive));
    QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
}

QString TestEditorDocument::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture");
    return path;
}

// Clicks into the document, which places the caret, and types.
void TestEditorDocument::typeIntoDocument(const QString &text)
{
    QWidget *target = m_document->view()->focusProxy();
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(target->hasFocus());
    typeText(target, text);
}

void TestEditorDocument::startsBlankAndEditable()
{
    QCOMPARE(m_document->hasDocument(), false);
    openAndWait(u"about:blank"_s);
    QVERIFY(m_document->hasDocument());
    QCOMPARE(m_document->charset(), u"UTF-8"_s);
    QCOMPARE(m_document->bodyText(), QString());
    QString text = u"not read"_s;
    QVERIFY(m_document->readBodyText(&text));
    QCOMPARE(text, QString());
    QVERIFY(m_document->topmostInnerHtml().contains(u"<body></body>"_s));
}

void TestEditorDocument::typingChangesTheBody()
{
    openAndWait(u"about:blank"_s);
    typeIntoDocument(u"Hello письмо"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_document->bodyText(), u"Hello письмо"_s, loadTimeoutMs);
}

void TestEditorDocument::loadHtmlGivesMarkupAndText()
{
    openAndWait(u"about:blank"_s);
    QString error;
    QVERIFY2(m_document->loadHtml(u"<html><head><title>Письмо</title></head>"
                                  u"<body><p><b>Жирный</b> текст</p><p>Вторая строка</p></body></html>"_s,
                 &error),
        qPrintable(error));
    const QString markup = m_document->topmostInnerHtml();
    QVERIFY2(markup.startsWith(u"<head><title>Письмо</title></head><body>"_s), qPrintable(markup));
    QVERIFY(markup.contains(u"<p><b>Жирный</b> текст</p>"_s));
    QVERIFY(!markup.contains(u"<html"_s));
    QCOMPARE(m_document->bodyText(), u"Жирный текст\n\nВторая строка"_s);
    QCOMPARE(m_document->charset(), u"UTF-8"_s);

    // Still editable after the content was replaced.
    typeIntoDocument(u"!"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_document->bodyText().contains(u'!'), loadTimeoutMs);
}

void TestEditorDocument::scriptsDoNotRun_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("loaded from memory") << false;
    QTest::newRow("shown from a file") << true;
}

void TestEditorDocument::scriptsDoNotRun()
{
    QFETCH(bool, fromFile);
    const QString html = u"<html><head><title>Original</title>"
                         u"<script>document.title = 'changed';</script></head>"
                         u"<body onload=\"document.body.appendChild(document.createTextNode('ONLOAD'))\">"
                         u"<p>Body</p>"
                         u"<script>document.write('SCRIPT');</script>"
                         u"<img src=\"missing.png\" onerror=\"document.title = 'error handler'\">"
                         u"</body></html>"_s;
    if (fromFile) {
        openAndWait(writeFile(u"script.html"_s, html.toUtf8()));
    } else {
        openAndWait(u"about:blank"_s);
        QVERIFY(m_document->loadHtml(html));
    }
    // Give a handler that would run a chance to do so.
    QTest::qWait(300);
    QCOMPARE(m_document->bodyText(), u"Body"_s);
    QVERIFY(m_document->view()->title() != u"changed"_s);
    QVERIFY(m_document->view()->title() != u"error handler"_s);
    QVERIFY(!m_document->topmostInnerHtml().contains(u"<title>changed"_s));
}

void TestEditorDocument::textFileEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("text");
    const QString russian = u"Здравствуйте, коллеги!\nВторая строка"_s;
    QTest::newRow("utf-8") << russian.toUtf8() << u"UTF-8"_s << russian;
    // "Привет" in windows-1251.
    QTest::newRow("windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n") << u"windows-1251"_s
                                  << u"Привет"_s;
}

void TestEditorDocument::textFileEncodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, charset);
    QFETCH(QString, text);
    openAndWait(writeFile(u"письмо.txt"_s, bytes));
    QCOMPARE(m_document->charset(), charset);
    QCOMPARE(m_document->bodyText().trimmed(), text);
}

void TestEditorDocument::refreshDoesNotLeaveTheDocument()
{
    // A meta refresh would replace the letter with another page.
    const QString other = writeFile(u"other.html"_s, "<p>Other page</p>");
    const QByteArray page = "<html><head><meta http-equiv=\"refresh\" content=\"0;url="
        + QUrl::fromLocalFile(other).toEncoded() + "\"></head><body><p>Letter</p></body></html>";
    openAndWait(writeFile(u"letter.html"_s, page));
    QTest::qWait(1000);
    QCOMPARE(m_document->bodyText(), u"Letter"_s);
}

void TestEditorDocument::stopEndsTheWait()
{
    openAndWait(u"about:blank"_s);
    m_document->navigate(writeFile(u"a.txt"_s, "text"));
    m_document->stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
    QVERIFY(m_document->hasDocument());
}

void TestEditorDocument::saveFormatsLoadBack_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("complete page") << int(QWebEngineDownloadRequest::CompleteHtmlSaveFormat) << u"page.htm"_s;
    QTest::newRow("single html") << int(QWebEngineDownloadRequest::SingleHtmlSaveFormat) << u"single.html"_s;
    QTest::newRow("web archive") << int(QWebEngineDownloadRequest::MimeHtmlSaveFormat) << u"archive.mht"_s;
}

void TestEditorDocument::saveFormatsLoadBack()
{
    QFETCH(int, format);
    QFETCH(QString, name);
    openAndWait(writeFile(u"source.html"_s,
        "<html><head><meta charset=\"windows-1251\"></head>"
        "<body><p>Saved letter \xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>"));
    // What the user typed is saved, not just the file as it was loaded.
    typeIntoDocument(u"Edited "_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_document->bodyText().contains(u"Edited"_s), loadTimeoutMs);
    const QString target = m_dir->filePath(name);
    QString error;
    QVERIFY2(m_document->saveAs(target, QWebEngineDownloadRequest::SavePageFormat(format), &error),
        qPrintable(error));
    QVERIFY(QFileInfo(target).size() > 0);
    // Nothing of the staging is left beside the file.
    const QStringList hidden
        = QDir(m_dir->path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(!hidden.join(u' ').contains(u".tarnwick-save"_s), qPrintable(hidden.join(u' ')));

    openAndWait(u"about:blank"_s);
    openAndWait(target);
    const QString text = m_document->bodyText();
    QVERIFY2(text.contains(u"Edited"_s) && text.contains(u"aved letter Привет"_s), qPrintable(text));
}

void TestEditorDocument::saveToMissingFolderFails()
{
    openAndWait(u"about:blank"_s);
    QString error;
    QVERIFY(!m_document->saveAs(
        m_dir->filePath(u"no/such/folder/x.mht"_s), QWebEngineDownloadRequest::MimeHtmlSaveFormat, &error));
    QVERIFY(!error.isEmpty());
}

TARNWICK_GUI_TEST_MAIN(TestEditorDocument)
#include "TestEditorDocument.moc"
