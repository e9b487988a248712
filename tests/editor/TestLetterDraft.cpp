// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterDraft.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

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

QByteArray TestLetterDraft::contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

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
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QCOMPARE(QFile::permissions(draft.htmlPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            ownerOnly);
        QCOMPARE(
            QFile::permissions(draft.attachmentsPath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            ownerOnly);
        QCOMPARE(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    }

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
    QTest::qWait(300);
    QCOMPARE(contents(draft.htmlPath()), QByteArray("at exit"));
    QCOMPARE(contents(draft.attachmentsPath()), QByteArray("/new\r\n"));
}

void TestLetterDraft::aWaitingSaveIsWrittenAtTheEnd()
{
    QString path;
    {
        LetterDraft draft;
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

        draft.scheduleSave(u"last words"_s, {});
    }
    QCOMPARE(contents(path), QByteArray("last words"));
}

void TestLetterDraft::noDraft()
{
    LetterDraft draft;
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
    QTest::newRow("html not UTF-8") << QByteArray("<p>\xcf\xf0\xe8</p>") << QByteArray("/a.pdf\r\n");
    QTest::newRow("html with NUL") << QByteArray("<p>a\0b</p>", 10) << QByteArray();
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

    QSignalSpy failed(&draft, &LetterDraft::saveFailed);
    draft.setSaveDelay(10);
    draft.scheduleSave(u"x"_s, {});
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().toString(), error);
    QCOMPARE(contents(blocked), QByteArray("not a folder"));
}

QTEST_GUILESS_MAIN(TestLetterDraft)
#include "TestLetterDraft.moc"
