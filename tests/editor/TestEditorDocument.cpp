// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTestMain.h"
#include "ShownDocument.h"

#include <QDir>

using namespace Qt::StringLiterals;

class TestEditorDocument : public QObject, private ShownDocument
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
    void metaRefreshDoesNotLeaveTheDocument();
    void stopEndsTheWait();
    void saveFormatsLoadBack_data();
    void saveFormatsLoadBack();
    void saveToMissingFolderFails();
};

void TestEditorDocument::init()
{
    showDocument();
}

void TestEditorDocument::cleanup()
{
    closeDocument();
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
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("text");
    const QString russian = u"Здравствуйте, коллеги!\nВторая строка"_s;
    QTest::newRow("utf-8") << u"письмо.txt"_s << russian.toUtf8() << u"UTF-8"_s << russian;
    // "Привет" in windows-1251.
    QTest::newRow("windows-1251") << u"письмо.txt"_s << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n")
                                  << u"windows-1251"_s << u"Привет"_s;
    // Too short for the engine's own guess: "Да" and "ёж".
    QTest::newRow("short windows-1251")
        << u"a.TXT"_s << QByteArray("\xc4\xe0") << u"windows-1251"_s << u"Да"_s;
    QTest::newRow("yo windows-1251") << u"b.txt"_s << QByteArray("\xb8\xe6") << u"windows-1251"_s << u"ёж"_s;
    QTest::newRow("html with its charset")
        << u"d.html"_s << QByteArray("<meta charset=\"koi8-r\"><p>\xe4\xc1</p>") << u"KOI8-R"_s << u"Да"_s;
}

void TestEditorDocument::textFileEncodings()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, charset);
    QFETCH(QString, text);
    openAndWait(writeFile(name, bytes));
    QCOMPARE(m_document->charset(), charset);
    QCOMPARE(m_document->bodyText().trimmed(), text);
}

void TestEditorDocument::metaRefreshDoesNotLeaveTheDocument()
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
