// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSizes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace FileSizes;

// Checks the size of single files and the total over a list, using real files in a temporary
// folder. Qt Test calls init() before each test, so every test begins with an empty folder, and
// makeFile() fills it with files of a chosen size.
class TestFileSizes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sumsListedFiles();
    void sameFileTwiceCountsTwice();
    void missingFileAddsNothing();
    void nonRegularFilesAddNothing();
    void largeSparseFileGivesItsTrueSize();

private:
    QString makeFile(const QString &name, qint64 size);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileSizes::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder; that is
    // why several tests can each make their own a.bin.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestFileSizes::makeFile(const QString &name, qint64 size)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // resize() grows the new file without writing data. An empty path reports failure, which the 3
    // GiB test turns into a skip.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

void TestFileSizes::sumsListedFiles()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    const QString b = makeFile(u"Файл б.bin"_qs, 20);
    QCOMPARE(FileSizeOf(a), 10);
    QCOMPARE(TotalFileSize({ a, b }), 30);
    QCOMPARE(TotalFileSize({}), 0);
}

void TestFileSizes::sameFileTwiceCountsTwice()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    QCOMPARE(TotalFileSize({ a, a }), 20);
}

void TestFileSizes::missingFileAddsNothing()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    const QString gone = makeFile(u"gone.bin"_qs, 20);
    // The path was good a moment ago and now names nothing, so the total is 10 + 0.
    QVERIFY(QFile::remove(gone));
    QCOMPARE(TotalFileSize({ a, gone }), 10);
}

void TestFileSizes::nonRegularFilesAddNothing()
{
    // A FIFO would block an open for reading until a writer comes.
    const QString fifo = m_dir->filePath(u"pipe"_qs);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(FileSizeOf(fifo), 0);
    QCOMPARE(FileSizeOf(m_dir->path()), 0);
}

void TestFileSizes::largeSparseFileGivesItsTrueSize()
{
    // 3 GiB is 3221225472, above the signed 32-bit limit of 2147483647, and the total below,
    // 6442450954, is above the unsigned one too, so a 32-bit step in the sum would show. The LL
    // suffix keeps this product itself in 64 bits.
    const qint64 threeGiB = 3LL * 1024 * 1024 * 1024;
    const QString big = makeFile(u"big.bin"_qs, threeGiB);
    if (big.isEmpty())
        QSKIP("the file system cannot hold a sparse 3 GiB file");
    const QString small = makeFile(u"small.bin"_qs, 10);
    QCOMPARE(FileSizeOf(big), threeGiB);
    QCOMPARE(TotalFileSize({ big, small, big }), 2 * threeGiB + 10);
}

QTEST_GUILESS_MAIN(TestFileSizes)
#include "TestFileSizes.moc"
