// SPDX-License-Identifier: GPL-3.0-or-later
#include "DraftLetters.h"
#include "LetterDraft.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

// Drives LetterDraft, which keeps the current letter in two files, its HTML and its list of
// attachment paths, and gives them back later. A letter is either queued with scheduleSave, to be
// written after a delay, by flush or on destruction, or written at once by saveNow. The tests look
// at the result from outside: they read files through contents, plant them through put, or restore
// them into a LetterDraft. Each test function and data row gets its own temporary settings home
// from init, so no draft passes from one to the next.
class TestLetterDraft : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writtenAfterTheChangesStopAndRestored();
    void saveNowReplacesAWaitingSave();
    void aWaitingSaveIsWrittenAtTheEnd();
    void noDraft();
    void unreadableDraftIsSetAside_data();
    void unreadableDraftIsSetAside();
    void failedSaveIsReported();
    void emptyLetterNeverReplacesALetter_data();
    void emptyLetterNeverReplacesALetter();
    void picturesGoIntoTheDraftAsData();
    void survivesKillsAroundTheSave();

private:
    static QByteArray contents(const QString &path);
    static void put(const QString &path, const QByteArray &bytes);

    std::unique_ptr<TemporarySettingsHome> m_home;
};

void TestLetterDraft::init()
{
    m_home = std::make_unique<TemporarySettingsHome>();
    QVERIFY(m_home->isValid());
}

void TestLetterDraft::cleanup()
{
    m_home.reset();
}

// Gives a marker instead of an empty array when the file cannot be opened, so that a missing file
// and an empty one compare differently.
QByteArray TestLetterDraft::contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Makes the parent folders first, since a test may plant files before any save has created them. A
// failed check in this helper marks the test as failed but returns only from here, so the caller
// runs on.
void TestLetterDraft::put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestLetterDraft::writtenAfterTheChangesStopAndRestored()
{
    const QString folder = m_home->dataDir() + u"/tarnwick"_s;
    QCOMPARE(LetterDraft::defaultFolder(), folder);
    const QString html = u"<head></head><body><p>Здравствуйте, <b>коллеги</b>!</p></body>"_s;
    const QStringList attachments { u"/home/user/Документы/отчёт.pdf"_s, u"/tmp/a b.txt"_s };
    {
        LetterDraft draft;
        draft.setSaveDelay(200);
        draft.scheduleSave(u"<body>first</body>"_s, {});
        draft.scheduleSave(html, attachments);
        // Nothing is written while the changes go on.
        QVERIFY(!QFile::exists(draft.htmlPath()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(draft.htmlPath()), 5000);
        QVERIFY(!draft.isSavePending());
        QCOMPARE(draft.htmlPath(), folder + u"/draft.html"_s);
        QCOMPARE(draft.attachmentsPath(), folder + u"/draft-attachments.txt"_s);
        // Qt reports the rights of the current user as flags of their own beside those of the
        // owner. They are masked off below, which leaves owner, group and other to compare: a file
        // the group can read fails.
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QCOMPARE(QFile::permissions(draft.htmlPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            ownerOnly);
        QCOMPARE(
            QFile::permissions(draft.attachmentsPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            ownerOnly);
        QCOMPARE(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    }

    // A second object that has seen none of the calls above, so what it restores has come from the
    // files. One path has Cyrillic letters and the other a space, and both must return unchanged.
    LetterDraft next;
    QString restored, error;
    QStringList restoredAttachments;
    QVERIFY(next.restore(&restored, &restoredAttachments, &error));
    QCOMPARE(restored, html);
    QCOMPARE(restoredAttachments, attachments);
    QCOMPARE(error, QString());
}

void TestLetterDraft::saveNowReplacesAWaitingSave()
{
    LetterDraft draft;
    draft.setSaveDelay(100);
    draft.scheduleSave(u"older"_s, { u"/old"_s });
    QString error;
    QVERIFY2(draft.saveNow(u"at exit"_s, { u"/new"_s }, &error), qPrintable(error));
    QVERIFY(!draft.isSavePending());
    // Three times the delay: had the queued save outlived saveNow, it would have run by now and
    // put "older" and "/old" back.
    QTest::qWait(300);
    QCOMPARE(contents(draft.htmlPath()), QByteArray("at exit"));
    QCOMPARE(contents(draft.attachmentsPath()), QByteArray("/new\r\n"));
}

void TestLetterDraft::aWaitingSaveIsWrittenAtTheEnd()
{
    QString path;
    {
        LetterDraft draft;
        // A minute is longer than the test takes, so the timer plays no part: what reaches the
        // disk is written by flush or by the destructor.
        draft.setSaveDelay(60000);
        draft.scheduleSave(u"flushed"_s, { u"/a.pdf"_s });
        path = draft.htmlPath();
        QVERIFY(draft.flush());
        QVERIFY(!draft.isSavePending());
        QCOMPARE(contents(path), QByteArray("flushed"));
        QCOMPARE(contents(draft.attachmentsPath()), QByteArray("/a.pdf\r\n"));
        // Nothing waits: a flush writes nothing over a newer file.
        put(path, "written elsewhere");
        QVERIFY(draft.flush());
        QCOMPARE(contents(path), QByteArray("written elsewhere"));

        // Still waiting when the block ends, so the destructor has to write it. The path is kept
        // outside the block because the object is gone by then.
        draft.scheduleSave(u"last words"_s, {});
    }
    QCOMPARE(contents(path), QByteArray("last words"));
}

void TestLetterDraft::noDraft()
{
    LetterDraft draft;
    // Filled beforehand to show that restore clears its outputs even when it finds nothing. False
    // with an empty error means that there is no draft; false with a text means that one was found
    // but could not be used.
    QString html = u"stale"_s, error = u"stale"_s;
    QStringList attachments { u"stale"_s };
    QVERIFY(!draft.restore(&html, &attachments, &error));
    QCOMPARE(html, QString());
    QCOMPARE(attachments, QStringList());
    QCOMPARE(error, QString());
}

void TestLetterDraft::unreadableDraftIsSetAside_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("list");
    // 0xcf opens a two-byte UTF-8 sequence, but 0xf0 cannot continue one, so decoding fails.
    QTest::newRow("html not UTF-8") << QByteArray("<p>\xcf\xf0\xe8</p>") << QByteArray("/a.pdf\r\n");
    // The length is given because the constructor would otherwise stop at the NUL and hold just
    // "<p>a". The parts make 3 + 1 + 1 + 1 + 4 = 10 bytes.
    QTest::newRow("html with NUL") << QByteArray("<p>a\0b</p>", 10) << QByteArray();
    // The HTML and the first path are good; one relative entry is enough to have both files set
    // aside.
    QTest::newRow("relative attachment") << QByteArray("<p>ok</p>") << QByteArray("/a.pdf\r\nb.pdf\r\n");
    QTest::newRow("attachments not UTF-8") << QByteArray("<p>ok</p>") << QByteArray("/\xff\xfe.pdf\r\n");
}

void TestLetterDraft::unreadableDraftIsSetAside()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, list);
    LetterDraft draft;
    put(draft.htmlPath(), html);
    put(draft.attachmentsPath(), list);

    QString restored, error;
    QStringList attachments;
    QVERIFY(!draft.restore(&restored, &attachments, &error));
    QCOMPARE(restored, QString());
    QCOMPARE(attachments, QStringList());
    QVERIFY(!error.isEmpty());

    // Both renamed aside under one suffix, bytes untouched, nothing deleted.
    QVERIFY(!QFile::exists(draft.htmlPath()));
    QVERIFY(!QFile::exists(draft.attachmentsPath()));
    const QDir folder = QFileInfo(draft.htmlPath()).dir();
    const QStringList aside = folder.entryList({ u"draft.html.unreadable-*"_s }, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(error.contains(folder.filePath(aside.first())), qPrintable(error));
    QCOMPARE(contents(folder.filePath(aside.first())), html);
    // Cuts the 10 characters of "draft.html" off the name: "draft.html.unreadable-7" would leave
    // ".unreadable-7", and the list must then be in "draft-attachments.txt.unreadable-7".
    const QString suffix = aside.first().mid(QStringLiteral("draft.html").size());
    QCOMPARE(contents(folder.filePath(u"draft-attachments.txt"_s + suffix)), list);

    // The next start finds no draft, and a new one is written as usual.
    QVERIFY(!draft.restore(&restored, &attachments, &error));
    QCOMPARE(error, QString());
    QVERIFY(draft.saveNow(u"<p>new</p>"_s, {}));
    QVERIFY(draft.restore(&restored, &attachments, &error));
    QCOMPARE(restored, u"<p>new</p>"_s);
}

void TestLetterDraft::failedSaveIsReported()
{
    // A file where the folder should be.
    const QString blocked = m_home->root() + u"/blocked"_s;
    put(blocked, "not a folder");
    LetterDraft draft(blocked);
    QString error;
    QVERIFY(!draft.saveNow(u"x"_s, {}, &error));
    QVERIFY2(error.contains(blocked), qPrintable(error));

    // A delayed save has no caller to hand an error to, so it reports through this signal, with
    // the same text that saveNow gave for the same failure.
    QSignalSpy failed(&draft, &LetterDraft::saveFailed);
    draft.setSaveDelay(10);
    draft.scheduleSave(u"x"_s, {});
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().toString(), error);
    QCOMPARE(contents(blocked), QByteArray("not a folder"));
}

void TestLetterDraft::emptyLetterNeverReplacesALetter_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("blank");
    // What the editor gives for the blank page, and its near kin.
    QTest::newRow("blank page") << u"<head></head><body></body>"_s << true;
    // Text in the head does not count: there is a title, but the body has nothing except a line
    // break.
    QTest::newRow("line break") << u"<head><title>Письмо</title></head><body><br></body>"_s << true;
    QTest::newRow("spaces") << u"<body><p>&nbsp;</p>\n<div> \u00a0</div><!-- note --></body>"_s << true;
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("a letter of one letter") << u"<body><p>Я</p></body>"_s << false;
    QTest::newRow("a picture alone") << u"<body><img src=\"data:image/png;base64,AA==\"></body>"_s << false;
    QTest::newRow("an empty table") << u"<body><table><tr><td></td></tr></table></body>"_s << false;
}

// An empty letter over a draft that holds one is a fault to log, not to
// write, whichever way the save comes; the user's Clear may empty it.
void TestLetterDraft::emptyLetterNeverReplacesALetter()
{
    QFETCH(QString, html);
    QFETCH(bool, blank);
    QCOMPARE(LetterDraft::isBlank(html), blank);
    const QString letter = u"<head></head><body><p>Важное письмо</p></body>"_s;
    LetterDraft draft;
    QVERIFY(draft.saveNow(letter, { u"/a.pdf"_s }));
    const QByteArray kept = contents(draft.htmlPath());

    // QTest also fails a test when an ignored message never comes, so this demands the warning. It
    // must stand before the call that logs it.
    if (blank)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"empty letter was not saved"_s));
    // The answer is true for a blank letter too, although the file is left alone: holding it back
    // does not count as a failed save.
    QVERIFY(draft.saveNow(html, {}));
    QCOMPARE(contents(draft.htmlPath()), blank ? kept : html.toUtf8());
    QVERIFY(draft.saveNow(letter, { u"/a.pdf"_s }));

    draft.setSaveDelay(60000);
    draft.scheduleSave(html, {});
    if (blank)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"empty letter was not saved"_s));
    QVERIFY(draft.flush());
    QCOMPARE(contents(draft.htmlPath()), blank ? kept : html.toUtf8());

    // Cleared by the user: written.
    QVERIFY(draft.saveNow(letter, { u"/a.pdf"_s }));
    // The last argument says that the user cleared the letter, and lets through the same blank
    // HTML that was held back twice above. The empty string stands where the letter's folder goes.
    draft.scheduleSave(html, {}, QString(), true);
    QVERIFY(draft.flush());
    QCOMPARE(contents(draft.htmlPath()), html.toUtf8());
}

// Pictures kept in files travel inside the draft, so that it shows and
// sends them after a restart whatever folder the letter came from.
void TestLetterDraft::picturesGoIntoTheDraftAsData()
{
    // A 1x1 PNG.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    const QString letterFolder = m_home->root() + u"/письма"_s;
    put(letterFolder + u"/logo.png"_s, png);
    put(letterFolder + u"/картинки/фото.png"_s, png);
    const QString html
        = u"<body><p>Здравствуйте</p><img src=\"logo.png\"><img src=\"картинки/фото.png\">"
          u"<img src=\"%1/logo.png\"><img src=\"нет.png\"><img src=\"https://example.com/a.png\">"
          u"</body>"_s.arg(letterFolder);
    LetterDraft draft;
    draft.setSaveDelay(60000);
    draft.scheduleSave(html, {}, letterFolder);
    QVERIFY(draft.flush());

    QString restored, error;
    QStringList attachments;
    QVERIFY(draft.restore(&restored, &attachments, &error));
    const QString data = u"src=\"data:image/png;base64,%1\""_s.arg(QString::fromLatin1(png.toBase64()));
    // logo.png and картинки/фото.png hold the same bytes and so give the same data address. The
    // absolute path to that logo.png is no third match: it stays a path although the file can be
    // read.
    QCOMPARE(restored.count(data), 2);
    // What cannot be read, is not beside the letter or not on this computer
    // stays as it was.
    QVERIFY(restored.contains(u"src=\"%1/logo.png\""_s.arg(letterFolder)));
    QVERIFY(restored.contains(u"src=\"нет.png\""_s));
    QVERIFY(restored.contains(u"src=\"https://example.com/a.png\""_s));
    QVERIFY(restored.contains(u"<p>Здравствуйте</p>"_s));
}

// The program killed at any moment around the draft's save, and started
// again: the draft it finds is always one of the letters written, whole,
// and is never set aside as damaged.
void TestLetterDraft::survivesKillsAroundTheSave()
{
    const QString folder = m_home->root() + u"/draft"_s;
    // A fixed seed repeats the same delays on every run; where in a save a kill lands still
    // depends on the machine.
    QRandomGenerator random(20261215);
    int found = 0;
    for (int start = 0; start < 25; ++start) {
        QProcess child;
        child.start(QStringLiteral(DRAFT_SAVE_CHILD), { folder });
        QVERIFY(child.waitForStarted(10000));
        QByteArray output;
        while (!output.contains("saving\n") && child.waitForReadyRead(10000))
            output += child.readAllStandardOutput();
        QVERIFY2(output.contains("saving\n"), output.constData());
        // "restored <letter> <list> <error>": nothing before the first save,
        // then always a letter and a list that were written.
        const QList<QByteArray> words = output.left(output.indexOf('\n')).split(' ');
        QVERIFY2(words.size() >= 3 && words.at(0) == "restored", output.constData());
        // The first start meets no draft and must report 0. Each later one finds what the killed
        // child before it left behind.
        if (start == 0) {
            QCOMPARE(words.at(1), QByteArray("0"));
        } else {
            QVERIFY2(words.at(1) == "1" || words.at(1) == "2", output.constData());
            QVERIFY2(words.at(2) == "1" || words.at(2) == "2", output.constData());
            ++found;
        }
        QVERIFY2(output.endsWith("saving\n") || !output.contains("failed"), output.constData());
        // Somewhere in the middle of a save, or between two.
        QThread::usleep(random.bounded(40000));
        // Killing ends the child without running its destructors, so no last flush can help: the
        // files stay as the interrupted save left them, at most 40 ms after the marker was seen
        // plus the time the kill takes.
        child.kill();
        QVERIFY(child.waitForFinished(10000));
    }
    QCOMPARE(found, 24);
    LetterDraft draft(folder);
    QString html, error;
    QStringList attachments;
    QVERIFY(draft.restore(&html, &attachments, &error));
    QVERIFY(DraftLetters::indexOf(html) > 0);
    QVERIFY(DraftLetters::indexOfList(attachments) > 0);
    QVERIFY(QDir(folder).entryList({ u"*unreadable*"_s }).isEmpty());
}

// A core application is enough here: it gives the event loop that the timers and the child process
// need. The moc file is included because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestLetterDraft)
#include "TestLetterDraft.moc"
