// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTestMain.h"
#include "ShownDocument.h"

#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

// Exercises an EditorDocument in a real window: loading, typing, reading back, saving, pasting and
// destruction. The document answers through callbacks, so most tests go through the ShownDocument
// helpers, which spin the event loop until an answer or a timeout arrives. Tests that care about
// when or how often a callback comes call the document directly and record the answer in a signal
// spy or a local variable. init() and cleanup() give every test and data row its own document and
// folder, and a test opens a page or file before it edits or saves.
class TestEditorDocument : public QObject, private ShownDocument
{
    Q_OBJECT

signals:
    // Relays a callback's arguments to a QSignalSpy.
    void answered(bool ok, const QString &text, const QString &error);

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
    void oneSaveAtATime();
    void documentWithoutBody();
    void callbacksEndWhenTheDocumentGoesAway();
    void changesAreReported();
    void pastedPictureBecomesData();
};

void TestEditorDocument::init()
{
    // The checks inside showDocument() return only from that helper, but the failure is recorded,
    // and Qt Test then skips the test function itself.
    showDocument();
}

void TestEditorDocument::cleanup()
{
    // The document goes before the folder that holds its files. A test may already have destroyed
    // the document itself, as resetting an empty pointer does nothing.
    closeDocument();
}

void TestEditorDocument::startsBlankAndEditable()
{
    QCOMPARE(m_document->hasDocument(), false);
    // What the mailing run sends before any document was shown.
    QCOMPARE(bodyText(), u" "_s);
    QCOMPARE(markup(), u" "_s);
    openAndWait(u"about:blank"_s);
    QVERIFY(m_document->hasDocument());
    QCOMPARE(documentCharset(), u"UTF-8"_s);
    // An opened blank page gives an empty string, unlike the single space given before any
    // document was shown.
    QCOMPARE(bodyText(), QString());
    QVERIFY(markup().contains(u"<body></body>"_s));

    QSignalSpy answers(this, &TestEditorDocument::answered);
    m_document->readBodyText(
        [this](bool ok, const QString &text, const QString &error) { emit answered(ok, text, error); });
    // Never from inside the call that asked.
    QCOMPARE(answers.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, loadTimeoutMs);
    QCOMPARE(answers.first(), (QVariantList { true, QString(), QString() }));
}

void TestEditorDocument::typingChangesTheBody()
{
    openAndWait(u"about:blank"_s);
    typeIntoDocument(u"Hello письмо"_s);
    // typeIntoDocument() only waits until the text is contained in the body; this comparison also
    // rules out extra characters around it.
    QTRY_COMPARE_WITH_TIMEOUT(bodyText(), u"Hello письмо"_s, loadTimeoutMs);
}

void TestEditorDocument::loadHtmlGivesMarkupAndText()
{
    openAndWait(u"about:blank"_s);
    QString error;
    QVERIFY2(loadHtml(u"<html><head><title>Письмо</title></head>"
                      u"<body><p><b>Жирный</b> текст</p><p>Вторая строка</p></body></html>"_s,
                 &error),
        qPrintable(error));
    const QString html = markup();
    // The markup is the head and body elements without the html element around them, so it differs
    // from the string that was loaded.
    QVERIFY2(html.startsWith(u"<head><title>Письмо</title></head><body>"_s), qPrintable(html));
    QVERIFY(html.contains(u"<p><b>Жирный</b> текст</p>"_s));
    QVERIFY(!html.contains(u"<html"_s));
    // Neighbouring paragraphs are parted by an empty line, hence two line feeds, while the bold
    // element leaves no trace in the text.
    QCOMPARE(bodyText(), u"Жирный текст\n\nВторая строка"_s);
    QCOMPARE(documentCharset(), u"UTF-8"_s);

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
    // Each way of running script would leave its own mark: the head script and the image's error
    // handler set the title, while onload and document.write add words to the body. The picture
    // does not exist, so its error handler would have cause to fire.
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
        QVERIFY(loadHtml(html));
    }
    // Give a handler that would run a chance to do so.
    QTest::qWait(300);
    // An exact comparison, so ONLOAD or SCRIPT anywhere in the body fails it.
    QCOMPARE(bodyText(), u"Body"_s);
    QVERIFY(m_document->view()->title() != u"changed"_s);
    QVERIFY(m_document->view()->title() != u"error handler"_s);
    // Looks in the document itself, where a changed title would show even if the view had not
    // reported it.
    QVERIFY(!markup().contains(u"<title>changed"_s));
}

void TestEditorDocument::textFileEncodings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("text");
    const QString russian = u"Здравствуйте, коллеги!\nВторая строка"_s;
    // The file carries no mark of its encoding, and the expected charset has to be found from the
    // bytes. The Cyrillic file name is tried along the way.
    QTest::newRow("utf-8") << u"письмо.txt"_s << russian.toUtf8() << u"UTF-8"_s << russian;
    // "Привет" in windows-1251.
    QTest::newRow("windows-1251") << u"письмо.txt"_s << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n")
                                  << u"windows-1251"_s << u"Привет"_s;
    // Too short for the engine's own guess: "Да" and "ёж".
    QTest::newRow("short windows-1251")
        << u"a.TXT"_s << QByteArray("\xc4\xe0") << u"windows-1251"_s << u"Да"_s;
    // Two bytes again, this time with ё, which windows-1251 keeps apart from its run of other
    // Russian letters.
    QTest::newRow("yo windows-1251") << u"b.txt"_s << QByteArray("\xb8\xe6") << u"windows-1251"_s << u"ёж"_s;
    // The same word as in the short row but from other bytes: the charset named in the file must
    // win. It is declared in lower case and reported as KOI8-R.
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
    QCOMPARE(documentCharset(), charset);
    // Trimming drops the line end of the first windows-1251 row; the line break inside the UTF-8
    // text is still compared.
    QCOMPARE(bodyText().trimmed(), text);
}

void TestEditorDocument::metaRefreshDoesNotLeaveTheDocument()
{
    // A meta refresh would replace the letter with another page.
    const QString other = writeFile(u"other.html"_s, "<p>Other page</p>");
    // The delay is 0 seconds and the target exists, so a refresh that was obeyed would show up
    // well within the wait below. The address is percent-encoded to fit the attribute.
    const QByteArray page = "<html><head><meta http-equiv=\"refresh\" content=\"0;url="
        + QUrl::fromLocalFile(other).toEncoded() + "\"></head><body><p>Letter</p></body></html>";
    openAndWait(writeFile(u"letter.html"_s, page));
    // There is no event for something that does not happen, so the test can only wait for a fixed
    // time.
    QTest::qWait(1000);
    QCOMPARE(bodyText(), u"Letter"_s);
}

void TestEditorDocument::stopEndsTheWait()
{
    openAndWait(u"about:blank"_s);
    // navigate() is called directly because openAndWait() would return only after the load,
    // leaving nothing to stop.
    m_document->navigate(writeFile(u"a.txt"_s, "text"));
    m_document->stop();
    // Holds whether the stop cut the load short or came after it: either way the state must not
    // stay below Interactive.
    QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
    QVERIFY(m_document->hasDocument());
}

void TestEditorDocument::saveFormatsLoadBack_data()
{
    // The save format travels as an int and is cast back where saveAs() is called.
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
    // The source is in windows-1251 with its Russian word as raw bytes, so each saved format must
    // keep or convert the encoding properly for the word to read back.
    openAndWait(writeFile(u"source.html"_s,
        "<html><head><meta charset=\"windows-1251\"></head>"
        "<body><p>Saved letter \xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>"));
    // What the user typed is saved, not just the file as it was loaded.
    typeIntoDocument(u"Edited "_s);
    const QString target = m_dir->filePath(name);
    QString error;
    QVERIFY2(saveAs(target, QWebEngineDownloadRequest::SavePageFormat(format), &error), qPrintable(error));
    QVERIFY(QFileInfo(target).size() > 0);
    // Nothing of the staging is left beside the file.
    const QStringList hidden
        = QDir(m_dir->path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
    // The listing asks for hidden entries because names that begin with a dot are otherwise left
    // out, and this check would then pass without having looked.
    QVERIFY2(!hidden.join(u' ').contains(u".tarnwick-save"_s), qPrintable(hidden.join(u' ')));

    // A blank page in between makes sure that the text read below comes from the saved file and
    // not from the source still on show.
    openAndWait(u"about:blank"_s);
    openAndWait(target);
    const QString text = bodyText();
    // The click that places the caret may land after the first letter, giving "SEdited aved
    // letter". Leaving out the S accepts both places.
    QVERIFY2(text.contains(u"Edited"_s) && text.contains(u"aved letter Привет"_s), qPrintable(text));
}

void TestEditorDocument::saveToMissingFolderFails()
{
    openAndWait(u"about:blank"_s);
    QString error;
    // The helper waits for the failure to be reported; the missing folders are not to be created
    // on the way.
    QVERIFY(!saveAs(
        m_dir->filePath(u"no/such/folder/x.mht"_s), QWebEngineDownloadRequest::MimeHtmlSaveFormat, &error));
    QVERIFY(!error.isEmpty());
}

void TestEditorDocument::oneSaveAtATime()
{
    openAndWait(u"about:blank"_s);
    // Empty means no answer yet, which is kept apart from an answer of false. The callback shares
    // ownership, so the value outlives this function if a check below returns early.
    auto first = std::make_shared<std::optional<bool>>();
    // Called on the document directly, since the saveAs() helper would wait for this save and the
    // second would no longer overlap it.
    m_document->saveAs(m_dir->filePath(u"first.mht"_s), QWebEngineDownloadRequest::MimeHtmlSaveFormat,
        [first](bool ok, const QString &) { *first = ok; });
    QString error;
    QVERIFY(!saveAs(m_dir->filePath(u"second.mht"_s), QWebEngineDownloadRequest::MimeHtmlSaveFormat, &error));
    // The wording tells a refusal because of the running save from any other failure.
    QVERIFY2(error.contains(u"сохраняется"_s), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(first->has_value(), EditorDocument::saveTimeoutMs);
    QVERIFY(**first);
    QVERIFY(QFileInfo(m_dir->filePath(u"first.mht"_s)).size() > 0);
    // The refused save must neither disturb the first one nor leave a file of its own.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"second.mht"_s)));
}

// An SVG picture is a document without a body: no text to take.
void TestEditorDocument::documentWithoutBody()
{
    openAndWait(writeFile(u"picture.svg"_s,
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="5" height="5"/></svg>)"));
    QSignalSpy answers(this, &TestEditorDocument::answered);
    m_document->readBodyText(
        [this](bool ok, const QString &text, const QString &error) { emit answered(ok, text, error); });
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, loadTimeoutMs);
    // The recorded arguments follow the signal: 0 is ok, 1 the text and 2 the error.
    QCOMPARE(answers.first().at(0).toBool(), false);
    QVERIFY2(answers.first().at(2).toString().contains(u"нет тела"_s),
        qPrintable(answers.first().at(2).toString()));
    // readBodyText() reports the missing body as an error, while the queries behind these helpers
    // have no error to give and answer with an empty string.
    QCOMPARE(bodyText(), QString());
    QCOMPARE(markup(), QString());
}

// Every query still waiting when the document is destroyed hears of it once,
// as a failure with a reason, after the destruction.
void TestEditorDocument::callbacksEndWhenTheDocumentGoesAway()
{
    openAndWait(u"about:blank"_s);
    QStringList reasons;
    // Starts as something other than empty, so the empty string expected at the end proves that
    // the callback wrote it.
    QString charsetAnswer = u"unanswered"_s;
    int calls = 0;
    m_document->readBodyText([&](bool ok, const QString &, const QString &error) {
        ++calls;
        // A success is recorded as "ok", which lacks the expected word and so fails the check of
        // the reasons below.
        reasons.append(ok ? u"ok"_s : error);
    });
    m_document->loadHtml(u"<p>x</p>"_s, [&](bool ok, const QString &error) {
        ++calls;
        reasons.append(ok ? u"ok"_s : error);
    });
    m_document->saveAs(m_dir->filePath(u"gone.mht"_s), QWebEngineDownloadRequest::MimeHtmlSaveFormat,
        [&](bool ok, const QString &error) {
            ++calls;
            reasons.append(ok ? u"ok"_s : error);
        });
    m_document->requestCharset([&](const QString &charset) {
        ++calls;
        charsetAnswer = charset;
    });
    // The event loop does not run between the four requests and this point, so all of them are
    // still waiting when the document is destroyed.
    m_document.reset();
    QCOMPARE(calls, 0);
    // Four calls but three reasons: the charset callback takes no error and reports the end by an
    // empty string.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 4, loadTimeoutMs);
    QCOMPARE(charsetAnswer, QString());
    QCOMPARE(reasons.size(), 3);
    for (const QString &reason : std::as_const(reasons))
        QVERIFY2(reason.contains(u"закрыто"_s), qPrintable(reason));
    // And only once.
    QTest::qWait(200);
    QCOMPARE(calls, 4);
    // The save that was cut off must not produce its file later either.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"gone.mht"_s)));
}

void TestEditorDocument::changesAreReported()
{
    // The spy is in place before the first page opens, so a report wrongly caused by that page
    // would be counted.
    QSignalSpy changed(m_document.get(), &EditorDocument::contentsChanged);
    openAndWait(u"about:blank"_s);
    // The first document shown is where the letter starts, not a change.
    QTest::qWait(3 * EditorDocument::changeWatchIntervalMs);
    QCOMPARE(changed.count(), 0);

    typeIntoDocument(u"a"_s);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, loadTimeoutMs);

    // One and a half intervals let a late report about the typing arrive before the count is
    // cleared; otherwise it could pass for the report of the replaced content.
    QTest::qWait(EditorDocument::changeWatchIntervalMs * 3 / 2);
    changed.clear();
    QVERIFY(loadHtml(u"<p>replaced</p>"_s));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, loadTimeoutMs);

    // Reported once per change, not again while nothing happens.
    QTest::qWait(EditorDocument::changeWatchIntervalMs * 3 / 2);
    changed.clear();
    QTest::qWait(3 * EditorDocument::changeWatchIntervalMs);
    QCOMPARE(changed.count(), 0);

    // Another document shown replaces the letter: a change too.
    openAndWait(u"about:blank"_s);
    // The same address counted as no change at the start of the test; here it takes the place of a
    // letter already on show.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, loadTimeoutMs);
}

void TestEditorDocument::pastedPictureBecomesData()
{
    openAndWait(u"about:blank"_s);
    // Typing first gives the document the focus and a caret, so that the paste has somewhere to
    // go.
    typeIntoDocument(u"x"_s);
    // Unequal sides make a swapped width and height visible in the size comparison.
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    m_document->view()->page()->triggerAction(QWebEnginePage::Paste);
    QTRY_VERIFY_WITH_TIMEOUT(markup().contains(u"<img src=\"data:image/png;base64,"_s), loadTimeoutMs);
    const QString html = markup();
    QVERIFY2(!html.contains(u"blob:"_s), qPrintable(html));

    // The data is the picture itself.
    const qsizetype start = html.indexOf(u"base64,"_s) + 7;
    // start already lies past the seven characters of "base64,", and the slice stops before the
    // quote that closes the attribute, leaving just the encoded data.
    const QByteArray png
        = QByteArray::fromBase64(html.mid(start, html.indexOf(u'"', start) - start).toLatin1());
    const QImage pasted = QImage::fromData(png, "PNG");
    QCOMPARE(pasted.size(), picture.size());
    // PNG is lossless, so the colour can be compared exactly.
    QCOMPARE(QColor(pasted.pixel(1, 1)), QColor(Qt::red));

    // This engine pastes data: already; others give blob: addresses, which
    // live only as long as the document. Such a picture is turned into data.
    const QString script = uR"js((function () {
        var bytes = Uint8Array.from(atob('%1'), function (c) { return c.charCodeAt(0); });
        var img = document.createElement('img');
        img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        document.body.appendChild(img);
        return img.src;
    })())js"_s.arg(QString::fromLatin1(png.toBase64()));
    auto blobUrl = std::make_shared<QString>();
    // The application world shares the page's elements but not its script variables. The answer
    // comes later, so the string it fills is shared with the callback.
    m_document->view()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
        [blobUrl](const QVariant &value) { *blobUrl = value.toString(); });
    // Seeing the blob: address first proves that the picture did start out that way, so the next
    // check can pass only after a conversion.
    QTRY_VERIFY_WITH_TIMEOUT(blobUrl->startsWith(u"blob:"_s), loadTimeoutMs);
    // Two pictures are expected: the pasted one and the one the script appended. The markup is
    // read again on each try, as the conversion takes time.
    QTRY_VERIFY_WITH_TIMEOUT(markup().count(u"<img src=\"data:image/png;base64,"_s) == 2, loadTimeoutMs);
    QVERIFY(!markup().contains(u"blob:"_s));
}

TARNWICK_GUI_TEST_MAIN(TestEditorDocument)
#include "TestEditorDocument.moc"
