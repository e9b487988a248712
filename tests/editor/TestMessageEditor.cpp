// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorHost.h"
#include "FakePrompter.h"
#include "GuiTestMain.h"
#include "MessageEditor.h"
#include "ShownDocument.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the MessageEditor commands that load, import, save, export, refresh and clear a letter, on
// a shown web document and with a TestHost that records what they tell the main window. A test
// queues answers for the prompts, starts a command, mostly through runCommand, and then compares
// the document, the host and the files on disk. Commands may end after their call has returned:
// commandFinished and isBusy tell when, and another command is refused meanwhile. The editor works
// on both the document and the host, so init builds it last and cleanup removes it first.
const QString ready = u" Готово"_s;

// The main window as the commands see it: plain members and prompts
// answered by the test.
class TestHost : public EditorHost
{
public:
    void setStatusText(const QString &text) override
    {
        status = text;
        // Keeps the texts shown in passing, such as the loading line, which is replaced before a
        // test gets to look at the status.
        statusHistory.append(text);
    }
    void setProgressBarVisible(bool visible) override
    {
        barVisible = visible;
        if (visible && onBarShown)
            onBarShown();
    }
    bool isProgressBarVisible() const override { return barVisible; }
    void setProgressRange(int maximum) override { range = maximum; }
    void setProgressPosition(int value) override { position = value; }
    void reportCharset(const QString &charset) override
    {
        // Replaces the lines instead of adding to them. The report starts with two lines, so a
        // size of 1 tells a test that a charset was reported, and the two old lines that none was.
        report = QStringList { u"> Кодировка: "_s + charset };
    }
    // Given out by reference: what a test leaves in the state, such as a stale file name, is what
    // the editor finds, and what the editor sets stays there for the next dialog.
    FileDialogState &openDialog() override { return open; }
    FileDialogState &saveDialog() override { return save; }
    Prompter &prompter() override { return prompts; }

    QString status = ready;
    QStringList statusHistory;
    bool barVisible = false;
    std::function<void()> onBarShown;
    int range = 100;
    int position = 50;
    QStringList report { u"> earlier line"_s, u"> another line"_s };
    FileDialogState open;
    FileDialogState save;
    FakePrompter prompts;
};

// Lets the engine's reader, still waiting in a named pipe, see its end, or
// it would hold up the end of the process.
void releasePipe(const QString &pipe)
{
    // Without O_NONBLOCK the open would hang if no reader were left; with it the call fails and
    // there is nothing to release. Closing the write end is what gives a waiting reader its end of
    // file.
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A marker and not an empty array, because an empty file is the right result when an empty
    // letter is saved.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

} // namespace

class TestMessageEditor : public QObject, private ShownDocument
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void load_data();
    void load();
    void loadCancelled();
    void waitForALoadLeavesTheEventLoopFree();
    void documentGoneEndsTheWait();
    void importThroughConversion_data();
    void importThroughConversion();
    void importThroughEngine_data();
    void importThroughEngine();
    void importedScriptsDoNotRun();
    void importWebArchive();
    void importCancelledChangesNothing();
    void importUnreadableRtf();
    void importRawBytesInTheirOwnCodePage();
    void save_data();
    void save();
    void saveFailureIsReported();
    void exportForms_data();
    void exportForms();
    void exportCancelled();
    void exportCompletePageBesideExistingFiles_data();
    void exportCompletePageBesideExistingFiles();
    void refreshKeepsTypedText();
    void clearOpensBlankDocument();
    void editableAfterEveryCommand_data();
    void editableAfterEveryCommand();
    void progressMovesOnlyAShownBar();

private:
    void startBlank();
    // Starts a command and waits until it has run its last step.
    void runCommand(void (MessageEditor::*command)());

    // Declared before the editor that uses it, so that it is also destroyed after it.
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<MessageEditor> m_editor;
};

void TestMessageEditor::init()
{
    showDocument();
    m_host = std::make_unique<TestHost>();
    m_editor = std::make_unique<MessageEditor>(*m_document, *m_host);
    startBlank();
}

void TestMessageEditor::cleanup()
{
    m_editor.reset();
    m_host.reset();
    closeDocument();
}

// As at program start: the blank document, ready for typing.
void TestMessageEditor::startBlank()
{
    openAndWait(u"about:blank"_s);
}

void TestMessageEditor::runCommand(void (MessageEditor::*command)())
{
    // The spy is made before the command starts and its count is polled, so a command that ends
    // inside its own call is caught as well as one that ends later.
    QSignalSpy finished(m_editor.get(), &MessageEditor::commandFinished);
    (m_editor.get()->*command)();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, loadTimeoutMs);
    // A load the command started (a blank page at least) may end after it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_editor->isBusy(), loadTimeoutMs);
}

void TestMessageEditor::load_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("charset");
    // The line names the charset the letter goes out in, not the file's.
    QTest::newRow("utf-8") << u"Добрый день!\r\nВторая строка\r\n"_s.toUtf8()
                           << u"Добрый день!\nВторая строка"_s << u"windows-1251"_s;
    // The dash exists in windows-1251 but the two Chinese characters do not, so it is they that
    // turn the charset to utf-8.
    QTest::newRow("beyond windows-1251")
        << u"Добрый день — 你好\r\n"_s.toUtf8() << u"Добрый день — 你好"_s << u"utf-8"_s;
    // "Добрый день!" in windows-1251.
    QTest::newRow("windows-1251") << QByteArray("\xc4\xee\xe1\xf0\xfb\xe9 \xe4\xe5\xed\xfc!\r\n")
                                  << u"Добрый день!"_s << u"windows-1251"_s;
}

void TestMessageEditor::load()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, charset);
    const QString path = writeFile(u"письмо.txt"_s, bytes);
    // A name left over from an earlier dialog. The command must clear it, so the dialog checked
    // below has to come up with an empty name.
    m_host->open.fileName = u"stale.txt"_s;
    m_host->prompts.queueFiles({ path });
    QSignalSpy busy(m_editor.get(), &MessageEditor::busyChanged);

    runCommand(&MessageEditor::loadLetter);

    // Busy goes on once and off once over the whole command, with no flicker between its steps.
    QCOMPARE(busy.count(), 2);
    QCOMPARE(busy.first().first().toBool(), true);
    QCOMPARE(busy.last().first().toBool(), false);
    const FakePrompter::Shown shown = m_host->prompts.shown().constLast();
    QCOMPARE(shown.kind, FakePrompter::Shown::Open);
    QCOMPARE(shown.dialog.filter, u"Текстовые документы (*.txt)|*.txt"_s);
    QCOMPARE(shown.dialog.fileName, QString());
    QCOMPARE(m_host->statusHistory, (QStringList { u" Загрузка письмо.txt"_s, ready }));
    QCOMPARE(bodyText().trimmed(), text);
    QCOMPARE(m_host->report, QStringList { u"> Кодировка: "_s + charset });
    QVERIFY(!m_host->barVisible);
}

// With nothing queued the dialog is cancelled. Loading still goes through its closing steps: it
// reports the charset, puts the ready text back and hides the bar. A cancelled import, tested
// further down, leaves the report and the status as they were.
void TestMessageEditor::loadCancelled()
{
    typeIntoDocument(u"kept"_s);
    m_host->status = u"something else"_s;
    m_host->barVisible = true;

    runCommand(&MessageEditor::loadLetter);

    QCOMPARE(bodyText(), u"kept"_s);
    QCOMPARE(m_host->report, QStringList { u"> Кодировка: windows-1251"_s });
    QCOMPARE(m_host->status, ready);
    QVERIFY(!m_host->barVisible);
}

// A named pipe that nobody writes to never finishes loading. The command
// returns at once and waits with the event loop free; another command
// meanwhile is refused; Stop loading ends the wait and the command.
void TestMessageEditor::waitForALoadLeavesTheEventLoopFree()
{
    const QString pipe = m_dir->filePath(u"pipe.txt"_s);
    // Nobody opens the writing end, so reading the pipe blocks, and the load stays unfinished for
    // as long as the test needs it.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_host->prompts.queueFiles({ pipe });
    QSignalSpy busy(m_editor.get(), &MessageEditor::busyChanged);
    QSignalSpy finished(m_editor.get(), &MessageEditor::commandFinished);

    m_editor->loadLetter();

    QVERIFY(m_editor->isBusy());
    QCOMPARE(busy.count(), 1);
    QCOMPARE(busy.first().first().toBool(), true);
    bool fired = false;
    QTimer::singleShot(300, m_editor.get(), [&fired] { fired = true; });
    // The timer can fire only if control is back in the event loop while the load is still
    // waiting.
    QTRY_VERIFY(fired);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_host->status, u" Загрузка pipe.txt"_s);
    QVERIFY(m_host->barVisible);

    m_editor->importLetter();
    m_editor->saveLetterAsText();
    m_editor->clearLetter();
    // The one dialog is that of loadLetter: the three refused commands opened none, and they
    // neither ended the running command nor hid its bar.
    QCOMPARE(m_host->prompts.shown().size(), 1);
    QCOMPARE(finished.count(), 0);
    QVERIFY(m_host->barVisible);

    // A stopped load still runs the command's closing steps: the charset is reported, the ready
    // text returns, the bar is hidden and busy goes off.
    m_editor->stopLoading();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, loadTimeoutMs);
    QCOMPARE(m_host->status, ready);
    QVERIFY(!m_host->barVisible);
    QCOMPARE(m_host->report.size(), 1);
    QVERIFY(m_host->report.first().startsWith(u"> Кодировка: "_s));
    QVERIFY(!m_editor->isBusy());
    QCOMPARE(busy.last().first().toBool(), false);
    // The document is usable again.
    typeIntoDocument(u"after"_s);
    releasePipe(pipe);
}

void TestMessageEditor::documentGoneEndsTheWait()
{
    const QString pipe = m_dir->filePath(u"pipe.txt"_s);
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_host->prompts.queueFiles({ pipe });
    QSignalSpy finished(m_editor.get(), &MessageEditor::commandFinished);
    m_editor->loadLetter();
    QVERIFY(m_editor->isBusy());

    // Destroys the document under a waiting command. The wait has to end by this alone, as the
    // pipe will never let the load finish.
    m_document.reset();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, loadTimeoutMs);
    QVERIFY(!m_editor->isBusy());
    // Commands without a document do nothing.
    m_editor->loadLetter();
    // Still the dialog of the first call, so the second call returned before it asked for a file.
    QCOMPARE(m_host->prompts.shown().size(), 1);
    releasePipe(pipe);
}

void TestMessageEditor::importThroughConversion_data()
{
    QTest::addColumn<QString>("name");
    // The suffix is matched without regard to letter case, so both names must go through the
    // conversion.
    QTest::newRow("upper case") << u"LETTER.RTF"_s;
    QTest::newRow("mixed case") << u"letter.Rtf"_s;
}

void TestMessageEditor::importThroughConversion()
{
    QFETCH(QString, name);
    m_host->prompts.queueFiles({ fixture(u"letter.rtf"_s, name) });

    runCommand(&MessageEditor::importLetter);

    const FakePrompter::Shown shown = m_host->prompts.shown().constLast();
    QCOMPARE(shown.dialog.filter, u"RTF, HTML, HTM, MHT|*.txt;*.rtf;*.html;*.htm;*.mht|Все файлы|*.*"_s);
    QCOMPARE(m_host->statusHistory, (QStringList { u" Загрузка "_s + name, ready }));
    QCOMPARE(m_host->report, QStringList { u"> Кодировка: windows-1251"_s });
    QVERIFY(!m_host->barVisible);

    const QString text = bodyText();
    QVERIFY2(text.contains(u"Письмо"_s) && text.contains(u"Red text"_s) && text.contains(u"Second"_s),
        qPrintable(text));
    // This tells the conversion from a plain display: had the engine shown the file itself, the
    // text would begin with the RTF markup, as importThroughEngine expects for other names.
    QVERIFY2(!text.contains(u"rtf1"_s), qPrintable(text));
    const QString html = markup();
    QVERIFY2(html.contains(u"<div align=\"center\">"_s), qPrintable(html));
    QVERIFY2(html.contains(u"font-weight:bold"_s), qPrintable(html));
    QVERIFY2(html.contains(u"color:#FF0000"_s), qPrintable(html));
    QVERIFY2(html.contains(u"<ul><li>"_s), qPrintable(html));
    QVERIFY2(html.contains(u"<a href=\"http://www.example.com\">www.example.com</a>"_s), qPrintable(html));
}

void TestMessageEditor::importThroughEngine_data()
{
    QTest::addColumn<QString>("name");
    // The last suffix decides, and here it is .txt.
    QTest::newRow("rtf.txt") << u"letter.rtf.txt"_s;
    QTest::newRow("no extension") << u"letter"_s;
}

// Files that are not ".rtf" are shown as they are: an RTF text shows its
// markup.
void TestMessageEditor::importThroughEngine()
{
    QFETCH(QString, name);
    m_host->prompts.queueFiles({ fixture(u"letter.rtf"_s, name) });

    runCommand(&MessageEditor::importLetter);

    const QString text = bodyText();
    QVERIFY2(text.startsWith(u"{\\rtf1\\ansi"_s), qPrintable(text));
    QCOMPARE(m_host->report.size(), 1);
    QVERIFY(m_host->report.first().startsWith(u"> Кодировка: "_s));
    QCOMPARE(m_host->status, ready);
    QVERIFY(!m_host->barVisible);
}

void TestMessageEditor::importedScriptsDoNotRun()
{
    m_host->prompts.queueFiles({ fixture(u"script.html"_s) });

    runCommand(&MessageEditor::importLetter);

    // A script may act some time after the load has ended, so it is given a moment before the text
    // and the title are compared.
    QTest::qWait(300);
    QCOMPARE(bodyText().trimmed(), u"Imported page"_s);
    QCOMPARE(m_document->view()->title(), u"Imported"_s);
}

void TestMessageEditor::importWebArchive()
{
    m_host->prompts.queueFiles({ fixture(u"script.html"_s, u"source.html"_s) });
    runCommand(&MessageEditor::importLetter);
    // Typed after the import and so not in source.html: it can be in the archive only if that was
    // made from the document as it stands on screen.
    typeIntoDocument(u"Archived "_s);
    const QString archive = m_dir->filePath(u"letter.mht"_s);
    QVERIFY(saveAs(archive, QWebEngineDownloadRequest::MimeHtmlSaveFormat));
    // Empties the document before the archive is opened; otherwise the text checked below could be
    // left over from before.
    startBlank();

    m_host->prompts.queueFiles({ archive });
    runCommand(&MessageEditor::importLetter);

    const QString text = bodyText();
    QVERIFY2(text.contains(u"Archived"_s) && text.contains(u"Imported page"_s), qPrintable(text));
    QCOMPARE(m_host->status, ready);
    QCOMPARE(m_host->report.size(), 1);
}

void TestMessageEditor::importCancelledChangesNothing()
{
    typeIntoDocument(u"kept"_s);
    m_host->status = u"status"_s;
    // The two starting lines, compared as a whole at the end: if they still stand, no charset was
    // reported.
    const QStringList report = m_host->report;

    runCommand(&MessageEditor::importLetter);

    QCOMPARE(m_host->prompts.shown().size(), 1);
    QCOMPARE(bodyText(), u"kept"_s);
    QCOMPARE(m_host->status, u"status"_s);
    QCOMPARE(m_host->report, report);
    QVERIFY(!m_host->barVisible);
}

// Raw 8-bit text is read in the code page the document declares, not as
// windows-1251 ("cafй").
void TestMessageEditor::importRawBytesInTheirOwnCodePage()
{
    const QString path = m_dir->filePath(u"cafe.rtf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 0xe9 is é in windows-1252, the code page that \ansicpg1252 declares, and й in windows-1251.
    file.write("{\\rtf1\\ansi\\ansicpg1252 caf\xe9}");
    file.close();
    m_host->prompts.queueFiles({ path });

    runCommand(&MessageEditor::importLetter);

    const QString text = bodyText();
    QVERIFY2(text.contains(u"café"_s), qPrintable(text));
}

void TestMessageEditor::importUnreadableRtf()
{
    // A folder with the name of an RTF file exists but cannot be read as one, which gives a read
    // error without any change of file rights.
    const QString folder = m_dir->filePath(u"folder.rtf"_s);
    QVERIFY(QDir().mkdir(folder));
    m_host->prompts.queueFiles({ folder });

    runCommand(&MessageEditor::importLetter);

    QCOMPARE(m_host->prompts.messages().size(), 1);
    QVERIFY(m_host->prompts.messages().first().contains(u"folder.rtf"_s));
}

void TestMessageEditor::save_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    // The file is UTF-8 with CR LF after the last line: six letters of two bytes each and the line
    // end make 14 bytes. An empty letter gives an empty file, without a line end.
    QTest::newRow("typed text") << u"Привет"_s << u"Привет\r\n"_s.toUtf8();
    QTest::newRow("empty body") << QString() << QByteArray();
}

void TestMessageEditor::save()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    if (!typed.isEmpty())
        typeIntoDocument(typed);
    // These 24 bytes are more than the 14 of the typed text, so writing over them without cutting
    // the file would leave a tail of 10.
    const QString path = writeFile(u"saved.txt"_s, "old content that must go");
    m_host->save.fileName = u"stale.txt"_s;
    m_host->prompts.queueFiles({ path });

    runCommand(&MessageEditor::saveLetterAsText);

    QCOMPARE(m_host->prompts.shown().constLast().dialog.fileName, QString());
    QCOMPARE(readAll(path), bytes);
    QVERIFY(m_host->prompts.messages().isEmpty());
}

void TestMessageEditor::saveFailureIsReported()
{
    // The folder "missing" was never made, so the file cannot be created. The failure has to bring
    // one message.
    m_host->prompts.queueFiles({ m_dir->filePath(u"missing/saved.txt"_s) });

    runCommand(&MessageEditor::saveLetterAsText);

    QCOMPARE(m_host->prompts.messages().size(), 1);
    QVERIFY(!QFile::exists(m_dir->filePath(u"missing/saved.txt"_s)));
}

void TestMessageEditor::exportForms_data()
{
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    // The filter index counts from 1 and chooses the form. A name without a suffix gets the one of
    // its form, so "page" becomes page.htm and "archive" becomes archive.mht, while single.html
    // stays as it is.
    QTest::newRow("complete page") << 1 << u"page"_s << u"page.htm"_s;
    QTest::newRow("html only") << 2 << u"single.html"_s << u"single.html"_s;
    QTest::newRow("web archive") << 3 << u"archive"_s << u"archive.mht"_s;
}

// The converted RTF letter lives in the blank document, with no file behind
// it: every form must carry what is on screen.
void TestMessageEditor::exportForms()
{
    QFETCH(int, filterIndex);
    QFETCH(QString, name);
    QFETCH(QString, written);
    m_host->prompts.queueFiles({ fixture(u"letter.rtf"_s) });
    runCommand(&MessageEditor::importLetter);
    m_editor->exportDialog().filterIndex = filterIndex;
    m_host->prompts.queueFiles({ m_dir->filePath(name) });

    runCommand(&MessageEditor::exportLetter);

    const FakePrompter::Shown shown = m_host->prompts.shown().constLast();
    QCOMPARE(shown.kind, FakePrompter::Shown::Save);
    QCOMPARE(shown.dialog.filter, MessageEditor::exportFilter());
    QVERIFY(m_host->prompts.messages().isEmpty());
    QCOMPARE(m_host->report.size(), 1);
    const QString path = m_dir->filePath(written);
    QVERIFY(QFileInfo(path).size() > 0);

    // Each form is read back through the import, so one check of the text serves all three,
    // whatever the bytes in the file look like.
    m_host->prompts.queueFiles({ path });
    runCommand(&MessageEditor::importLetter);
    const QString text = bodyText();
    QVERIFY2(text.contains(u"Письмо"_s) && text.contains(u"Red text"_s), qPrintable(text));
}

void TestMessageEditor::exportCancelled()
{
    runCommand(&MessageEditor::exportLetter);

    QVERIFY(m_host->prompts.messages().isEmpty());
    // The charset is reported even though nothing was exported. The folder is then listed with its
    // hidden entries, so a leftover temporary file would show too.
    QCOMPARE(m_host->report, QStringList { u"> Кодировка: windows-1251"_s });
    QCOMPARE(
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestMessageEditor::exportCompletePageBesideExistingFiles_data()
{
    QTest::addColumn<bool>("fileThere");
    // What stands where the page's folder goes: nothing, a folder, a file.
    QTest::addColumn<QString>("folderThere");
    QTest::addColumn<bool>("yes");
    // What the one question names; none when nothing is asked.
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("written");
    const QString page = u"page.htm"_s;
    const QString folder = u"page_files"_s;
    QTest::newRow("nothing there") << false << QString() << false << QStringList() << true;
    QTest::newRow("file and folder, replaced")
        << true << u"folder"_s << true << QStringList { page, folder } << true;
    QTest::newRow("file and folder, kept")
        << true << u"folder"_s << false << QStringList { page, folder } << false;
    QTest::newRow("file only") << true << QString() << true << QStringList { page } << true;
    QTest::newRow("folder only") << false << u"folder"_s << true << QStringList { folder } << true;
    // The export cannot put its folder where a plain file stands, so it ends with an error message
    // and asks nothing, not even about the page.htm that is there. The queued Yes is not used.
    QTest::newRow("a file where the folder goes") << true << u"file"_s << true << QStringList() << false;
}

// A complete page writes a file and a folder of its resources. One question
// names whatever of them is there already, and the export never removes
// what it did not write.
void TestMessageEditor::exportCompletePageBesideExistingFiles()
{
    QFETCH(bool, fileThere);
    QFETCH(QString, folderThere);
    QFETCH(bool, yes);
    QFETCH(QStringList, asked);
    QFETCH(bool, written);
    // The letter gets a picture so that the page has a resource to store; without one there would
    // be nothing to put in page_files.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(m_dir->filePath(u"picture.png"_s)));
    m_host->prompts.queueFiles(
        { writeFile(u"letter.html"_s, "<p>Picture letter</p><img src=\"picture.png\" width=\"4\">") });
    runCommand(&MessageEditor::importLetter);

    const QString page = m_dir->filePath(u"page.htm"_s);
    const QString folder = m_dir->filePath(u"page_files"_s);
    const QString notes = m_dir->filePath(u"page_files/notes.txt"_s);
    if (fileThere)
        writeFile(u"page.htm"_s, "old page");
    if (folderThere == u"folder"_s) {
        QVERIFY(QDir().mkdir(folder));
        writeFile(u"page_files/notes.txt"_s, "mine");
    } else if (folderThere == u"file"_s) {
        writeFile(u"page_files"_s, "not a folder");
    }
    m_editor->exportDialog().filterIndex = 1;
    // Drops the import's dialog from the record, so that the questions and messages counted below
    // are those of the export.
    m_host->prompts.clear();
    // Without a suffix: the question comes once ".htm" is added.
    m_host->prompts.queueFiles({ m_dir->filePath(u"page"_s) });
    m_host->prompts.queueYesNo(yes);

    runCommand(&MessageEditor::exportLetter);

    QList<FakePrompter::Shown> questions;
    for (const FakePrompter::Shown &shown : m_host->prompts.shown())
        if (shown.kind == FakePrompter::Shown::YesNo)
            questions.append(shown);
    QCOMPARE(questions.size(), asked.isEmpty() ? 0 : 1);
    for (const QString &name : std::as_const(asked))
        QVERIFY2(questions.first().text.contains(u'"' + name + u'"'), qPrintable(questions.first().text));
    // The question may name just what is there: with page.htm alone present, it must not speak of
    // the folder.
    if (!asked.contains(u"page_files"_s) && !questions.isEmpty())
        QVERIFY2(!questions.first().text.contains(u"page_files"_s), qPrintable(questions.first().text));
    QCOMPARE(m_host->prompts.messages().size(), folderThere == u"file"_s ? 1 : 0);
    QCOMPARE(m_host->report.size(), 1);

    if (written) {
        const QByteArray html = readAll(page);
        QVERIFY2(html.contains("Picture letter"), html.constData());
        QVERIFY2(html.contains("page_files/"), html.constData());
        const QStringList resources = QDir(folder).entryList(QDir::Files);
        // In a folder that was there before, notes.txt and the picture make 2 files; in a new one
        // the picture alone makes 1.
        QVERIFY2(resources.size() >= (folderThere == u"folder"_s ? 2 : 1), qPrintable(resources.join(u' ')));
    } else {
        QCOMPARE(QFileInfo::exists(page), fileThere);
        if (fileThere)
            QCOMPARE(readAll(page), QByteArray("old page"));
    }
    if (folderThere == u"folder"_s) {
        // Yes lets the export replace page.htm and add to the folder, but not empty it: notes.txt
        // must stay after either answer.
        QCOMPARE(readAll(notes), QByteArray("mine"));
        if (!written)
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                QStringList { u"notes.txt"_s });
    } else if (folderThere == u"file"_s) {
        QCOMPARE(readAll(folder), QByteArray("not a folder"));
    }
    // No entry with ".tarnwick-save" in its name may be left beside the page, whether the export
    // was written, declined or failed. Hidden entries have to be asked for, as a listing leaves
    // them out otherwise.
    const QStringList hidden
        = QDir(m_dir->path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(!hidden.join(u' ').contains(u".tarnwick-save"_s), qPrintable(hidden.join(u' ')));
}

void TestMessageEditor::refreshKeepsTypedText()
{
    typeIntoDocument(u"typed"_s);
    m_host->status = u"status"_s;

    runCommand(&MessageEditor::refreshLetter);

    QCOMPARE(bodyText(), u"typed"_s);
    // Refreshing reports the charset, as loading does, but it leaves the status text alone.
    QCOMPARE(m_host->report, QStringList { u"> Кодировка: windows-1251"_s });
    QCOMPARE(m_host->status, u"status"_s);
    QVERIFY(!m_host->barVisible);
}

void TestMessageEditor::clearOpensBlankDocument()
{
    typeIntoDocument(u"gone"_s);
    const QStringList report = m_host->report;
    m_host->status = u"status"_s;

    // Called directly and not through runCommand: the test waits for the document to be ready and
    // does not count on commandFinished.
    m_editor->clearLetter();
    QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);

    QCOMPARE(bodyText(), QString());
    QCOMPARE(m_host->report, report);
    QCOMPARE(m_host->status, u"status"_s);
    QVERIFY(!m_host->barVisible);
}

void TestMessageEditor::editableAfterEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("load") << u"load"_s;
    QTest::newRow("import rtf") << u"import rtf"_s;
    QTest::newRow("import html") << u"import html"_s;
    QTest::newRow("clear") << u"clear"_s;
    QTest::newRow("refresh") << u"refresh"_s;
    QTest::newRow("export") << u"export"_s;
}

void TestMessageEditor::editableAfterEveryCommand()
{
    QFETCH(QString, command);
    if (command == u"load"_s) {
        m_host->prompts.queueFiles({ writeFile(u"a.txt"_s, "text") });
        runCommand(&MessageEditor::loadLetter);
    } else if (command == u"import rtf"_s) {
        m_host->prompts.queueFiles({ fixture(u"letter.rtf"_s) });
        runCommand(&MessageEditor::importLetter);
    } else if (command == u"import html"_s) {
        m_host->prompts.queueFiles({ fixture(u"script.html"_s) });
        runCommand(&MessageEditor::importLetter);
    } else if (command == u"clear"_s) {
        m_editor->clearLetter();
        QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
    } else if (command == u"refresh"_s) {
        runCommand(&MessageEditor::refreshLetter);
    } else {
        m_host->prompts.queueFiles({ m_dir->filePath(u"x.mht"_s) });
        m_editor->exportDialog().filterIndex = 3;
        runCommand(&MessageEditor::exportLetter);
    }
    // The typing is itself the check, as no comparison follows: a document that a command left
    // closed to typing has to fail in this helper.
    typeIntoDocument(u"Напечатано"_s);
}

void TestMessageEditor::progressMovesOnlyAShownBar()
{
    // Sent by hand with the position first and the maximum second. The bar is hidden, so the
    // position must stay at its starting 50 and not become 30.
    emit m_document->progressChanged(30, 100);
    QCOMPARE(m_host->range, 100);
    QCOMPARE(m_host->position, 50);

    m_host->barVisible = true;
    emit m_document->progressChanged(7, 40);
    QCOMPARE(m_host->range, 40);
    QCOMPARE(m_host->position, 7);

    // A real load moves it too.
    m_host->range = 0;
    m_document->navigate(writeFile(u"b.txt"_s, "text"));
    QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
    QCOMPARE(m_host->range, 100);
    QCOMPARE(m_host->position, 100);
}

TARNWICK_GUI_TEST_MAIN(TestMessageEditor)
#include "TestMessageEditor.moc"
