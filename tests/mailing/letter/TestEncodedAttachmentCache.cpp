// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncodedAttachmentCache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A write of fewer bytes than given counts as a failure. An existing file is truncated and
// rewritten in place, so it stays the same file on disk.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Collects the body through reads at explicit offsets, each beginning where the last one ended. A
// read that gives nothing before the stated size is reached returns an empty array, so a body cut
// short can't pass for a whole one.
QByteArray readAll(const EncodedAttachmentCache::Encoded &body, qint64 chunk)
{
    QByteArray all;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (int reads = 0; reads < 100000 && all.size() < body.size(); ++reads) {
        const qint64 n = body.read(all.size(), buffer.data(), chunk);
        if (n <= 0)
            return {};
        all.append(buffer.constData(), n);
    }
    return all;
}

// What the body must be: base64 in lines of 76 characters, each ended by CR LF.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray flat = bytes.toBase64();
    QByteArray out;
    // A line of 76 characters holds 57 bytes. For 100000 bytes the base64 text is 133336
    // characters: 1754 full lines and one of 32, which gets its line end too.
    for (qsizetype i = 0; i < flat.size(); i += 76)
        out += flat.mid(i, 76) + "\r\n";
    return out;
}

// The same length and seed always give the same bytes. Another seed shifts every byte, so seeds 1,
// 2 and 3 make files of equal size that differ throughout.
QByteArray content(qsizetype length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * 37 + seed * 11 + i / 97) % 256);
    return bytes;
}

} // namespace

class TestEncodedAttachmentCache : public QObject
{
    Q_OBJECT

private slots:
    void changesAreNoticed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("memoryLimit");
        QTest::addColumn<bool>("reused");
        // The limit of 1048576 bytes is above the 100000 of the test file and keeps the body in
        // memory; a limit of 0 sends it to disk.
        QTest::newRow("unchanged, memory") << u"none"_s << qint64(1 << 20) << true;
        QTest::newRow("unchanged, disk") << u"none"_s << qint64(0) << true;
        QTest::newRow("grown") << u"grow"_s << qint64(0) << false;
        QTest::newRow("same size, rewritten") << u"rewrite"_s << qint64(1 << 20) << false;
        // Size and modification time are both as before, so a cache that compared only these would
        // hand out the old body.
        QTest::newRow("same size and mtime") << u"keep mtime"_s << qint64(0) << false;
        QTest::newRow("replaced by another file") << u"replace"_s << qint64(0) << false;
    }
    void changesAreNoticed()
    {
        QFETCH(QString, change);
        QFETCH(qint64, memoryLimit);
        QFETCH(bool, reused);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"файл.bin"_s);
        QByteArray now = content(100000, 1);
        QVERIFY(writeFile(path, now));
        const QDateTime modified = QFileInfo(path).lastModified();

        EncodedAttachmentCache cache(memoryLimit);
        QString error;
        const auto first = cache.encoded(path, &error);
        QVERIFY2(first, qPrintable(error));
        // It is the size of the file itself that is compared with the limit here, not that of the
        // longer encoded body.
        QCOMPARE(first->onDisk(), memoryLimit < now.size());
        QCOMPARE(readAll(*first, 4096), base64Lines(now));

        // Past the file system's timestamp granularity.
        QThread::msleep(30);
        if (change == u"grow"_s) {
            now += "tail";
            QVERIFY(writeFile(path, now));
        } else if (change == u"rewrite"_s || change == u"keep mtime"_s) {
            now = content(now.size(), 2);
            QVERIFY(writeFile(path, now));
            if (change == u"keep mtime"_s) {
                QFile file(path);
                // Opened for reading and writing so that the new content is not truncated; only
                // the time is put back.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            }
        } else if (change == u"replace"_s) {
            now = content(now.size(), 3);
            const QString other = dir.filePath(u"other.bin"_s);
            QVERIFY(writeFile(other, now));
            // The system call replaces an existing target, which QFile::rename() refuses to do.
            // The path then names another file.
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        }

        const auto second = cache.encoded(path, &error);
        QVERIFY2(second, qPrintable(error));
        // Equal handles mean that the cache gave out the same body again; a changed file must get
        // a new one.
        QCOMPARE(second == first, reused);
        // The chunks of 4096, 1000 and 777 bytes are not multiples of the 78-byte line, so reads
        // start and stop in the middle of lines.
        QCOMPARE(readAll(*second, 1000), base64Lines(now));
        // A letter still holding the first body reads it whole.
        QCOMPARE(readAll(*first, 777), base64Lines(content(100000, 1)));
    }

    void missingFileIsRefused()
    {
        QTemporaryDir dir;
        EncodedAttachmentCache cache;
        QString error;
        QVERIFY(!cache.encoded(dir.filePath(u"нет.bin"_s), &error));
        QVERIFY(error.contains(u"нет.bin"_s));

        // A file that disappears after being encoded is refused too.
        const QString path = dir.filePath(u"gone.bin"_s);
        QVERIFY(writeFile(path, "x"));
        QVERIFY(cache.encoded(path));
        QVERIFY(QFile::remove(path));
        // The body was encoded a moment ago, but the cache must look at the file again before
        // giving it out.
        QVERIFY(!cache.encoded(path));
    }

    // Deliveries running side by side share one cache.
    void concurrentReadersSeeOneBody()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"shared.bin"_s);
        const QByteArray bytes = content(300000, 4);
        QVERIFY(writeFile(path, bytes));
        const QByteArray expected = base64Lines(bytes);

        // With a limit of 0 the body lies on disk, so the threads also share the reading of one
        // stored file.
        EncodedAttachmentCache cache(0);
        std::atomic<int> good { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference, which holds because the threads are joined before
            // these variables go away.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    const auto body = cache.encoded(path);
                    // The chunks are 1000, 1333, 1666 and 1999 bytes, so the threads read at
                    // different offsets. Successes are counted and checked on the main thread, as
                    // a failed check here would only leave the lambda.
                    if (body && readAll(*body, 1000 + 333 * t) == expected)
                        ++good;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // Four threads with ten rounds each: a single wrong or missing body makes the sum less
        // than 40.
        QCOMPARE(good.load(), 40);
    }
};

QTEST_GUILESS_MAIN(TestEncodedAttachmentCache)
#include "TestEncodedAttachmentCache.moc"
