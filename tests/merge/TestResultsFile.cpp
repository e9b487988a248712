// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsFile.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Checks how ResultsFile writes its semicolon-separated table: the form of one field, the exact
// bytes after closing and reopening a file, the default path, the error for a folder that cannot
// be made, and the permissions of what it creates. Each test that touches the disk or asks for the
// default path first sets up its own TemporarySettingsHome, so the tests share no state and need
// no order. The field cases come as rows from a data function, and the other tests stand alone.
class TestResultsFile : public QObject
{
    Q_OBJECT

private slots:
    void formatsValues_data();
    void formatsValues();
    void writesRowsAsTheRunGoes();
    void defaultPathIsInTheDataFolder();
    void unwritableFolderIsReported();
    void onlyFoldersItMakesBecomePrivate();
};

void TestResultsFile::formatsValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << u"ivan@example.ru"_s << QByteArray("ivan@example.ru");
    QTest::newRow("cyrillic") << u"Иван"_s << u"Иван"_s.toUtf8();
    QTest::newRow("delimiter") << u"a;b"_s << QByteArray("\"a;b\"");
    // A field with quotes is wrapped in quotes and each inner quote is doubled: say "hi" becomes
    // "say ""hi""".
    QTest::newRow("quotes") << u"say \"hi\""_s << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line break") << u"550 no\r\nsuch user"_s << QByteArray("\"550 no\r\nsuch user\"");
    // A spreadsheet takes a leading = for a formula, so an apostrophe goes in front. The quoting
    // is applied on top of it, which is why the apostrophe stands inside the outer quotes.
    QTest::newRow("formula") << u"=HYPERLINK(\"x\")"_s << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
    // The apostrophe alone is no reason to quote the field.
    QTest::newRow("plus sign") << u"+7 900"_s << QByteArray("'+7 900");
}

void TestResultsFile::formatsValues()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, field);
    QCOMPARE(ResultsFile::formatLine({ u"x"_s, value }), "x;" + field + "\r\n");
}

void TestResultsFile::writesRowsAsTheRunGoes()
{
    TemporarySettingsHome home;
    QVERIFY(home.isValid());
    const QString path = home.dataDir() + u"/tarnwick/results/run.csv"_s;
    const QDateTime time(QDate(2024, 3, 5), QTime(9, 7, 1));

    ResultsFile results;
    QString error;
    QVERIFY2(results.open(path, &error), qPrintable(error));
    QVERIFY(results.append({ time, u"ivan@example.ru"_s, u"Иван Петров"_s, u"Отправлено"_s, 1, QString() }));
    // Written through at once: readable before the file is closed.
    QFile early(path);
    QVERIFY(early.open(QIODevice::ReadOnly));
    QVERIFY(early.readAll().endsWith("\r\n"));
    early.close();
    results.close();

    // Opened again (a resumed run), it adds rows and no second header.
    QVERIFY(results.open(path, &error));
    QVERIFY(results.append({ time.addSecs(2), u"petr@example.ru"_s, u"Пётр"_s, u"Ошибка"_s, 3,
        u"550 Mailbox \"petr\"; unknown"_s }));
    results.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // toUtf8() binds tighter than +, so it converts only the text, and the three bytes of the byte
    // order mark stay raw in front. An empty field keeps its delimiter: the first row ends in ";;"
    // for no reason and no attachment. The second time is 09:07:01 plus two seconds.
    const QByteArray expected = "\xEF\xBB\xBF"
        + u"Время;Адрес;Имя;Результат;Попыток;Причина;Персональное вложение\r\n"
          u"2024-03-05 09:07:01;ivan@example.ru;Иван Петров;Отправлено;1;;\r\n"
          u"2024-03-05 09:07:03;petr@example.ru;Пётр;Ошибка;3;\"550 Mailbox \"\"petr\"\"; unknown\";\r\n"_s
              .toUtf8();
    QCOMPARE(file.readAll(), expected);
    const QFileDevice::Permissions permissions = file.permissions();
    QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
}

void TestResultsFile::defaultPathIsInTheDataFolder()
{
    TemporarySettingsHome home;
    QVERIFY(home.isValid());
    QCOMPARE(ResultsFile::defaultPath(QDateTime(QDate(2024, 12, 31), QTime(23, 5, 9))),
        home.dataDir() + u"/tarnwick/results/2024-12-31_23-05-09.csv"_s);
}

void TestResultsFile::unwritableFolderIsReported()
{
    TemporarySettingsHome home;
    QVERIFY(home.isValid());
    // A file where the folder should be.
    const QString blocker = home.root() + u"/blocker"_s;
    // A plain file in the folder's place makes the opening fail even for root, whom permission
    // bits would not stop.
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ResultsFile results;
    QString error;
    QVERIFY(!results.open(blocker + u"/run.csv"_s, &error));
    QVERIFY(!results.isOpen());
    QVERIFY2(error.contains(blocker), qPrintable(error));
    QVERIFY(!results.append({}, &error));
}

// The table's folders are the owner's alone when the program makes them; a
// folder the user chose, a shared one with the sticky bit included, keeps
// its permissions.
void TestResultsFile::onlyFoldersItMakesBecomePrivate()
{
    TemporarySettingsHome home;
    QVERIFY(home.isValid());
    // The mask 07777 keeps the sticky and set-id bits beside the usual nine. A failed stat gives
    // -1, which no expected mode equals, so a missing path fails the comparison.
    const auto mode = [](const QString &path) {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    const QString shared = home.root() + u"/shared"_s;
    QVERIFY(QDir().mkdir(shared));
    // mkdir() is subject to the umask, so the mode is set apart to be exactly 01777.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);

    ResultsFile results;
    QString error;
    QVERIFY2(results.open(shared + u"/run.csv"_s, &error), qPrintable(error));
    results.close();
    QCOMPARE(mode(shared), 01777);
    QCOMPARE(mode(shared + u"/run.csv"_s), 0600);

    // Both a and a/b are missing here, so each new level must come out as 0700, not just the last.
    QVERIFY2(results.open(shared + u"/a/b/run.csv"_s, &error), qPrintable(error));
    results.close();
    QCOMPARE(mode(shared), 01777);
    QCOMPARE(mode(shared + u"/a"_s), 0700);
    QCOMPARE(mode(shared + u"/a/b"_s), 0700);
}

QTEST_GUILESS_MAIN(TestResultsFile)
#include "TestResultsFile.moc"
