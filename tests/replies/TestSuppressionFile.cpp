// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSizeLimit.h"
#include "SuppressionFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Reason = SuppressionEntry::Reason;

// The two seconds matter: a format that dropped them would fail the comparison with 09:15:02Z.
const QDateTime Start(QDate(2026, 12, 18), QTime(9, 15, 2), Qt::UTC);

// One entry for each of four reasons, with values that are hard to store: a Cyrillic domain, a
// comma and quotes, and a source that begins with an equals sign. Only boris, with a single
// temporary failure, is not suppressed.
SuppressionList sampleList()
{
    SuppressionList list;
    list.add(
        { u"anna@example.ru"_s, Reason::PermanentBounce, Start, u"20261218061502.5B7E@mx.example.org"_s });
    list.add({ u"Ivan@Почта.рф"_s, Reason::Unsubscribed, Start.addSecs(60), u"a,b \"quoted\" id@x"_s });
    list.add(
        { u"olga@example.ru"_s, Reason::AddedByHand, Start.addDays(1), SuppressionEntry::byHandSource() });
    // The saved file must give this source back unchanged. The apostrophe put before an equals
    // sign belongs to the spreadsheet table alone.
    list.add({ u"boris@example.ru"_s, Reason::TemporaryBounce, Start, u"=cmd|' /c calc'!A0"_s });
    return list;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Joins all four values, so that lists compared through the overload below must agree in content
// and in order. The date is compared to the second.
QString describe(const SuppressionEntry &e)
{
    return QStringList { e.address, SuppressionEntry::reasonKey(e.reason), e.date.toString(Qt::ISODate),
        e.source }
        .join(u'|');
}

QStringList describe(const SuppressionList &list)
{
    QStringList lines;
    for (const SuppressionEntry &e : list.entries())
        lines.append(describe(e));
    return lines;
}

} // namespace

// The file of addresses not to write to: read back exactly, the owner's
// alone, never left half-written; and its table for a spreadsheet.
class TestSuppressionFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lies in a subfolder that init() does not create, so a save in a fresh directory has to make
    // the folder itself.
    QString m_path;

private slots:
    // Qt Test runs this before each test function and each data row. Emptying the directory keeps
    // a file saved by one test from being found by the next, which missingFileIsAnEmptyList()
    // depends on.
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_path = m_dir.filePath(u"data/suppressed-addresses.csv"_s);
    }

    void roundTrip()
    {
        const SuppressionList list = sampleList();
        QString error;
        QVERIFY2(SuppressionFile::save(m_path, list, &error), qPrintable(error));
        SuppressionList read;
        QVERIFY2(SuppressionFile::load(m_path, &read, &error), qPrintable(error));
        QCOMPARE(describe(read), describe(list));
        // Asked in lower case although the entry was stored as Ivan, so the loaded list must match
        // mailboxes as the original did.
        QVERIFY(read.isSuppressed(u"ivan@почта.рф"_s));
        QVERIFY(!read.isSuppressed(u"boris@example.ru"_s));
        // The temporary failure suppresses nothing yet but must survive the file, or failures
        // spread over several runs could never add up to a repeated one.
        QCOMPARE(read.temporaryBounces(u"boris@example.ru"_s).size(), 1);
    }

    // The documented layout, so that a person or another program can read it.
    void writesTheDocumentedFormat()
    {
        SuppressionList list;
        list.add({ u"anna@example.ru"_s, Reason::PermanentBounce, Start, u"r1@mx"_s });
        list.add({ u"ivan@example.ru"_s, Reason::Unsubscribed, Start, u"a,b"_s });
        // Lines end in CRLF, the last one too, and dates are in UTC. A value gets quotes only when
        // it needs them: r1@mx stays bare, while a,b would otherwise split into two columns.
        QCOMPARE(SuppressionFile::format(list),
            "address,reason,date,source\r\n"
            "anna@example.ru,bounce-permanent,2026-12-18T09:15:02Z,r1@mx\r\n"
            "ivan@example.ru,unsubscribe,2026-12-18T09:15:02Z,\"a,b\"\r\n"_ba);
    }

    void missingFileIsAnEmptyList()
    {
        // Starts with entries on purpose: load() must report success and also clear what the list
        // held before.
        SuppressionList list = sampleList();
        QVERIFY(SuppressionFile::load(m_path, &list));
        QVERIFY(list.isEmpty());
    }

    void ownerOnly()
    {
        // Also when a file that others could read was there before.
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QFile old(m_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("address,reason,date,source\n");
        old.close();
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther));

        QVERIFY(SuppressionFile::save(m_path, sampleList()));
        // On Unix, Qt also reports the rights of the current user as the User flags. Masking them
        // out leaves owner, group and others, of which only the owner's read and write may remain.
        QCOMPARE(QFileInfo(m_path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The exported table holds the same addresses, so it is held to the same rights, here for
        // a file that did not exist before.
        const QString exported = m_dir.filePath(u"export.csv"_s);
        QVERIFY(SuppressionFile::exportTo(exported, sampleList()));
        QCOMPARE(QFileInfo(exported).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // A save that cannot finish (a full disk) leaves the old list whole.
    void failedSaveKeepsTheOldFile()
    {
        SuppressionList small;
        small.add({ u"anna@example.ru"_s, Reason::PermanentBounce, Start, u"r1@mx"_s });
        QVERIFY(SuppressionFile::save(m_path, small));
        // Taken after a save that succeeded, so the comparison at the end is with real contents.
        const QByteArray before = readFile(m_path);

        SuppressionList big = small;
        // Each of these lines takes at least 61 bytes in UTF-8, so 200 of them come to over 12,000
        // bytes, far beyond the limit of 1024 set below.
        for (int i = 0; i < 200; ++i)
            big.add({ u"user%1@example.ru"_s.arg(i), Reason::AddedByHand, Start, u"вручную"_s });
        // Starts as true, so the check after the block passes only if save() itself returned
        // false.
        bool saved = true;
        QString error;
        {
            // The block ends the life of the limit before the checks run, and isActive() makes
            // sure that the save really ran under it.
            FileSizeLimit limit(1024);
            QVERIFY(limit.isActive());
            saved = SuppressionFile::save(m_path, big, &error);
        }
        QVERIFY(!saved);
        QVERIFY(error.contains(m_path));
        QCOMPARE(readFile(m_path), before);
        // The folder must hold the old file alone: a save that failed may not leave a partly
        // written file beside it.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files),
            QStringList { u"suppressed-addresses.csv"_s });
    }

    void unreadableFileIsRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        const QByteArray header = "address,reason,date,source\n";
        const QByteArray good = "anna@example.ru,manual,2026-12-18T09:00:00Z,вручную\n";
        // The empty line is skipped as data but still counted: header 1, anna 2, empty 3, ivan 4.
        QTest::newRow("unknown reason") << header + good + "\nivan@example.ru,spam,2026-12-18T09:00:00Z,x\n"
                                        << 4;
        QTest::newRow("bad date") << header + good + "ivan@example.ru,manual,yesterday,x\n" << 3;
        QTest::newRow("no address") << header + good + "ivan,manual,2026-12-18T09:00:00Z,x\n" << 3;
        QTest::newRow("too few values") << header + "ivan@example.ru,manual\n" << 2;
        QTest::newRow("quote left open")
            << header + good + "ivan@example.ru,manual,2026-12-18T09:00:00Z,\"x\n"
            << 3;
        QTest::newRow("another table") << QByteArray("name;email\nAnna;anna@example.ru\n") << 1;
    }
    void unreadableFileIsRefusedWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        SuppressionList list = sampleList();
        const QStringList before = describe(list);
        QString error;
        QVERIFY(!SuppressionFile::parse(bytes, &list, &error));
        QVERIFY2(error.contains(u"Строка %1 "_s.arg(line)), qPrintable(error));
        // Most rows have a good line before the bad one. None of it may reach the list, which must
        // stay as it was before the call.
        QCOMPARE(describe(list), before);
    }

    void readsWhatALaterVersionAdds()
    {
        SuppressionList list;
        // The literal is split after the byte order mark because the a of address is a hexadecimal
        // digit and would be taken into the \xBF escape. The input also has an extra column and an
        // empty line, and neither may stop the reading.
        QVERIFY(SuppressionFile::parse("\xEF\xBB\xBF"
                                       "address,reason,date,source,note\r\n"
                                       "\r\n"
                                       "anna@example.ru,unsubscribe,2026-12-18T12:00:00+03:00,r@x,later\r\n",
            &list));
        QCOMPARE(list.entries().size(), 1);
        // 12:00 at +03:00 is 09:00 UTC. The comparison is of moments, so the offset in the file
        // must be taken into account.
        QCOMPARE(list.find(u"anna@example.ru"_s)->date, QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC));
    }

    void exportForSpreadsheets()
    {
        const QByteArray bytes = SuppressionFile::exportTable(sampleList());
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // Drops the three bytes of the byte order mark, which would otherwise stick to the first
        // heading. Skipping empty parts removes the piece after the last CRLF, so the count is the
        // header and three addresses.
        const QStringList lines = QString::fromUtf8(bytes.sliced(3)).split(u"\r\n"_s, Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), u"Адрес;Причина;Дата;Источник"_s);
        // The temporary failure of boris suppresses nothing and is not listed.
        QCOMPARE(lines.size(), 4);
        // The comparison stops after the month, so the test does not fix how the day and the time
        // are written.
        QVERIFY(lines.at(1).startsWith(u"anna@example.ru;постоянный возврат;2026-12-"_s));
        QVERIFY(lines.at(2).startsWith(u"Ivan@Почта.рф;отписка;"_s));
        // Inside a quoted value each quote is doubled, as CSV requires.
        QVERIFY(lines.at(2).endsWith(u";\"a,b \"\"quoted\"\" id@x\""_s));
        QVERIFY(lines.at(3).endsWith(u";вручную"_s));

        SuppressionList hostile;
        // A spreadsheet would run a value that begins with an equals sign as a formula. The
        // apostrophe in front makes it text, and it goes inside the quotes that the value needs
        // for its own.
        hostile.add({ u"eve@example.ru"_s, Reason::AddedByHand, Start, u"=HYPERLINK(\"http://x\")"_s });
        const QString guarded = QString::fromUtf8(SuppressionFile::exportTable(hostile));
        QVERIFY2(guarded.contains(u";\"'=HYPERLINK(\"\"http://x\"\")\""_s), qPrintable(guarded));
    }
};

QTEST_GUILESS_MAIN(TestSuppressionFile)
#include "TestSuppressionFile.moc"
