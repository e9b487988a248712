// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSizeLimit.h"
#include "TextLines.h"
#include "Windows1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks reading a text file into lines, writing lines back, the messages given on failure, and
// the Windows-1251 conversion. The read test is table-driven: each row's bytes go to a file in a
// fresh temporary folder and come back through readFile(). The failure tests also check what must
// stay untouched: the caller's list, an existing folder, and the old file when a write runs short.
class TestTextLines : public QObject
{
    Q_OBJECT

private slots:
    void readsFiles_data();
    void readsFiles();
    void writesCrLfUtf8WithoutBom();
    void writeRoundTrip();
    void readFailuresSayWhy_data();
    void readFailuresSayWhy();
    void writeIntoMissingFolderFailsAndLeavesNothing();
    void writeOverAFolderFails();
    void shortWriteKeepsTheOldFile();
    void windows1251RoundTrip();
};

void TestTextLines::readsFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("crlf, final break adds nothing")
        << QByteArray("a\r\nb\r\n") << QStringList { u"a"_qs, u"b"_qs };
    QTest::newRow("no final break") << QByteArray("a\r\nb") << QStringList { u"a"_qs, u"b"_qs };
    QTest::newRow("lone lf") << QByteArray("a\nb\n") << QStringList { u"a"_qs, u"b"_qs };
    QTest::newRow("lone cr") << QByteArray("a\rb") << QStringList { u"a"_qs, u"b"_qs };
    // CR followed by LF is one break, but in the reverse order each counts alone, which leaves an
    // empty line between "a" and "b".
    QTest::newRow("lf cr is two breaks")
        << QByteArray("a\n\rb") << QStringList { u"a"_qs, QString(), u"b"_qs };
    QTest::newRow("empty middle line")
        << QByteArray("a\r\n\r\nc\r\n") << QStringList { u"a"_qs, QString(), u"c"_qs };
    // The length is passed because QByteArray would otherwise stop at the NUL. Reading ends there
    // for the whole file, not just for that line: "c" and "d" are both gone.
    QTest::newRow("cut at NUL") << QByteArray("a\r\nb\0c\r\nd", 9) << QStringList { u"a"_qs, u"b"_qs };
    QTest::newRow("utf-8") << u"Иван\r\nПётр"_qs.toUtf8() << QStringList { u"Иван"_qs, u"Пётр"_qs };
    QTest::newRow("utf-8 bom dropped") << QByteArray("\xef\xbb\xbfx\r\n") << QStringList { u"x"_qs };
    // These bytes are not valid UTF-8, since \xc8 needs a continuation byte after it and \xe2 is
    // not one, so they are read as Windows-1251.
    QTest::newRow("windows-1251") << QByteArray("\xc8\xe2\xe0\xed\r\n\xa8\xb8")
                                  << QStringList { u"Иван"_qs, u"Ёё"_qs };
}

void TestTextLines::readsFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(u"list.txt"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the buffered bytes to disk; readFile() opens the file by name and could miss
    // them otherwise.
    file.close();

    QStringList read;
    QVERIFY(TextLines::readFile(file.fileName(), &read));
    QCOMPARE(read, lines);
}

void TestTextLines::writesCrLfUtf8WithoutBom()
{
    QCOMPARE(TextLines::join({}), QByteArray());
    // Every line gets its own CR LF, the last one too, so one empty line is two bytes and differs
    // from an empty list, which is none.
    QCOMPARE(TextLines::join({ QString() }), QByteArray("\r\n"));
    QCOMPARE(TextLines::join({ u"a"_qs, u"Я"_qs }), QByteArray("a\r\n\xd0\xaf\r\n"));
}

void TestTextLines::writeRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.txt"_qs);
    const QStringList lines { u"a@b.ru[Иван]"_qs, QString(), u"c@d.ru"_qs };
    QString error;
    QVERIFY2(TextLines::writeFile(path, lines, &error), qPrintable(error));
    QStringList read;
    QVERIFY(TextLines::readFile(path, &read));
    QCOMPARE(read, lines);
}

void TestTextLines::readFailuresSayWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << u"missing.txt"_qs << u"файл не найден. Проверьте"_qs;
    // For reading, a missing folder gives the same reason as a missing file; writeFile() names the
    // folder instead.
    QTest::newRow("missing folder") << u"missing/file.txt"_qs << u"файл не найден. Проверьте"_qs;
    QTest::newRow("folder") << u"folder"_qs << u"это папка, а не файл. Выберите файл."_qs;
}

void TestTextLines::readFailuresSayWhy()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_qs));

    // The list starts with an entry so that the last check can tell that a failed read leaves it
    // alone.
    QStringList lines { u"kept"_qs };
    QString error;
    QVERIFY(!TextLines::readFile(dir.filePath(name), &lines, &error));
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QCOMPARE(lines, QStringList { u"kept"_qs });
}

void TestTextLines::writeIntoMissingFolderFailsAndLeavesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"missing/out.txt"_qs);
    QString error;
    QVERIFY(!TextLines::writeFile(path, { u"x"_qs }, &error));
    QCOMPARE(error, u"папка «%1» не существует. Выберите другую папку."_qs.arg(dir.filePath(u"missing"_qs)));
    QVERIFY(!QFile::exists(path));
}

void TestTextLines::writeOverAFolderFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"folder"_qs);
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_qs));
    QString error;
    QVERIFY(!TextLines::writeFile(path, { u"x"_qs }, &error));
    QVERIFY2(error.startsWith(u"под этим именем уже есть папка"_qs), qPrintable(error));
    QVERIFY(QFileInfo(path).isDir());
}

void TestTextLines::shortWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.txt"_qs);
    QVERIFY(TextLines::writeFile(path, { u"old"_qs }));

    QString error;
    // Declared outside the block to carry the result out of it, and true at first so that only
    // writeFile() can make it false.
    bool written = true;
    {
        // The limit lives just for this block, so the checks and the reading below run after it is
        // destroyed.
        FileSizeLimit limit(1024);
        QVERIFY(limit.isActive());
        written = TextLines::writeFile(path, { QString(5000, u'x') }, &error);
    }

    QVERIFY(!written);
    QVERIFY2(error.startsWith(u"диск заполнен: записано "_qs), qPrintable(error));
    // 5000 letters plus CR LF make 5002 bytes, well over the limit of 1024.
    QVERIFY2(error.contains(u" из 5002 байт"_qs), qPrintable(error));
    QStringList lines;
    QVERIFY(TextLines::readFile(path, &lines));
    QCOMPARE(lines, QStringList { u"old"_qs });
    // No partly written file may be left visible beside the old one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { u"list.txt"_qs });
}

void TestTextLines::windows1251RoundTrip()
{
    QByteArray all;
    // Every byte value has to survive the round trip, even 0x98, to which Windows-1251 assigns no
    // character. The counter is an int because an 8-bit one could not reach 256.
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    bool lossless = false;
    QCOMPARE(Windows1251::encode(Windows1251::decode(all), &lossless), all);
    QVERIFY(lossless);
    QCOMPARE(Windows1251::decode("\xcf\xf0\xe8\xe2\xe5\xf2 \xb9 \x88"), u"Привет № €"_qs);
    // Each character that has no Windows-1251 code becomes one "?", and the flag, true from the
    // call above, must be set back to false.
    QCOMPARE(Windows1251::encode(u"日本"_qs, &lossless), QByteArray("??"));
    QVERIFY(!lossless);
    QVERIFY(Windows1251::canEncode(u"Съешь ещё «этих» булок"_qs));
    QVERIFY(!Windows1251::canEncode(u"emoji 😀"_qs));
}

QTEST_GUILESS_MAIN(TestTextLines)
#include "TestTextLines.moc"
