// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressedAddresses.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The list as a run asks it, entry by entry: what the file says, a change
// made between two entries, and a file that cannot be read.
class TestSuppressedAddresses : public QObject
{
    Q_OBJECT

private slots:
    void followsTheFile();

private:
    bool write(const QString &path, const QByteArray &bytes);
};

bool TestSuppressedAddresses::write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void TestSuppressedAddresses::followsTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"suppressed-addresses.csv"_s);
    SuppressedAddresses suppressed(path);
    // No file: nobody is held back.
    QVERIFY(suppressed.reasonFor(u"anna@example.ru"_s).isEmpty());

    QVERIFY(write(path,
        "address,reason,date,source\n"
        "anna@example.ru,bounce-permanent,2026-12-18T09:15:02Z,x@mx.example.ru\n"));
    QCOMPARE(suppressed.reasonFor(u"Anna@Example.RU"_s), u"постоянный возврат с 18.12.2026"_s);
    QVERIFY(suppressed.reasonFor(u"ivan@example.ru"_s).isEmpty());

    // Added meanwhile (a check of the mailbox, say): counts from the next entry.
    QVERIFY(write(path,
        "address,reason,date,source\n"
        "anna@example.ru,bounce-permanent,2026-12-18T09:15:02Z,x@mx.example.ru\n"
        "ivan@example.ru,unsubscribe,2026-12-18T10:02:44Z,y@mail.example.ru\n"));
    QVERIFY(!suppressed.reasonFor(u"ivan@example.ru"_s).isEmpty());

    // A file that cannot be read holds everybody back, saying why.
    QVERIFY(write(path, "address,reason,date,source\nolga@example.ru,whatever,yesterday,\n"));
    const QString reason = suppressed.reasonFor(u"petr@example.ru"_s);
    QVERIFY2(reason.startsWith(u"список «Не писать на эти адреса» не прочитан: "_s), qPrintable(reason));
    QVERIFY(reason.contains(path));
}

QTEST_GUILESS_MAIN(TestSuppressedAddresses)
#include "TestSuppressedAddresses.moc"
