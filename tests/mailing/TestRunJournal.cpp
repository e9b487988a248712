// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterruptedRun.h"
#include "RecipientList.h"
#include "RunJournal.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The journal written record by record and read back after an interruption.
class TestRunJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void interruptedRunIsReadBack();
    void finishedRunIsNotOffered();
    void tornLastRecordIsIgnored();
    void folderAndFileAreTheOwners();
    void continuedJournal();
    void changedListIsRefused();

private:
    // Builds the record data for one row of m_entries; row must be 0 to 4. The place is counted
    // from one, so row 2 gets place 3.
    RunEntry entry(int row) const;
    // Writes a journal for m_entries (all checked): rows 0 and 1 sent, 2 in
    // flight, 3 waiting for a retry, 4 never reached.
    QString writeInterrupted();

    std::unique_ptr<QTemporaryDir> m_dir;
    const QStringList m_entries { u"a@example.ru"_s, u"b@example.ru[Борис]"_s, u"c@example.ru"_s,
        u"d@example.ru"_s, u"e@example.ru"_s };
    // The seconds are set on purpose: started() must give them back, while the offer text shows
    // the time as 12:40.
    const QDateTime m_started { QDate(2026, 12, 15), QTime(12, 40, 7) };
};

void TestRunJournal::init()
{
    // Each test gets a fresh folder, and replacing the pointer deletes the previous one with its
    // journals, so findLatest() can't pick up a run left by another test.
    m_dir = std::make_unique<QTemporaryDir>();
}

RunEntry TestRunJournal::entry(int row) const
{
    RunEntry e;
    e.row = row;
    e.place = row + 1;
    e.text = m_entries.at(row);
    e.attempts = 1;
    return e;
}

// Returns an empty path if the journal can't be created. The journal object goes out of scope with
// row 2 still open and no closing record, which is what makes the run read as interrupted.
QString TestRunJournal::writeInterrupted()
{
    RunJournal journal;
    RunJournal::Head head;
    head.started = m_started;
    head.settings = "s1";
    head.letter = "l1";
    // The digest is taken from the same entries that the tests later compare against, so it ties
    // the row numbers in the journal to this exact list.
    head.list = InterruptedRun::listDigestOf(m_entries);
    head.resultsPath = m_dir->filePath(u"results.csv"_s);
    head.rows = { 0, 1, 2, 3, 4 };
    if (!journal.create(m_dir->filePath(u"runs"_s), head))
        return {};
    journal.entryBegins(entry(0));
    journal.entryEnds(entry(0), EntryResult::Sent, {}, 1, m_started);
    journal.entryBegins(entry(1));
    // Row 3 begins before row 1 has ended, as with several deliveries at once, so the reader has
    // to pair records by row and not by their neighbours.
    journal.entryBegins(entry(3));
    journal.entryEnds(entry(1), EntryResult::Sent);
    journal.entryEnds(entry(3), EntryResult::RetryLater);
    // Turned away for the number of connections: to be sent, not of unknown fate.
    journal.entryBegins(entry(4));
    journal.entryEnds(entry(4), EntryResult::FewerConnections);
    journal.entryBegins(entry(2));
    return journal.path();
}

void TestRunJournal::interruptedRunIsReadBack()
{
    const QString path = writeInterrupted();
    QVERIFY(!path.isEmpty());
    const std::optional<InterruptedRun> run = InterruptedRun::findLatest(m_dir->filePath(u"runs"_s));
    QVERIFY(run);
    QCOMPARE(run->path(), path);
    QCOMPARE(run->started(), m_started);
    QCOMPARE(run->letterDigest(), QByteArray("l1"));
    QCOMPARE(run->resultsPath(), m_dir->filePath(u"results.csv"_s));
    QCOMPARE(run->total(), 5);
    QCOMPARE(run->sentCount(), 2);
    // The five rows split into 0 and 1 sent, 3 and 4 still to send, and 2 unknown. A row whose
    // last result was a retry or a refused connection counts as unsent, and neither appears among
    // the ended ones.
    QCOMPARE(run->rowsToSend(), (QList<int> { 3, 4 }));
    QCOMPARE(run->unknown(), (QList<QPair<int, QString>> { { 2, u"c@example.ru"_s } }));
    // The results table's rows can be made again from the journal alone.
    QCOMPARE(run->ended().size(), 2);
    QCOMPARE(run->ended().first().entry, u"a@example.ru"_s);
    QCOMPARE(run->ended().first().result, EntryResult::Sent);
    QCOMPARE(run->ended().first().time, m_started);
    QCOMPARE(run->ended().last().entry, u"b@example.ru[Борис]"_s);
    QCOMPARE(run->offerText(),
        u"Рассылка от 15.12.2026 12:40 прервана: отправлено 2 из 5. Продолжить?\n\n"
        u"Неизвестно, дошли ли письма на эти адреса (сервер мог их принять); повторно они не отправляются:\n"
        u"c@example.ru"_s);

    RecipientList list;
    list.setEntries(m_entries);
    // Everything is checked first, so the count of 2 below proves that checkRowsToSend() also
    // clears the marks of rows that must not be sent again.
    list.setAllChecked(true);
    QVERIFY(run->matchesList(InterruptedRun::listDigestOf(list.entries())));
    run->checkRowsToSend(list, false);
    QCOMPARE(list.checkedCount(), 2);
    QVERIFY(list.isChecked(3) && list.isChecked(4));
    // With true, the row of unknown fate is checked as well: row 2 joins 3 and 4. The user may
    // then get a second copy to that address, so it is a separate choice.
    run->checkRowsToSend(list, true);
    QCOMPARE(list.checkedCount(), 3);
    QVERIFY(list.isChecked(2));
}

void TestRunJournal::finishedRunIsNotOffered()
{
    const QString path = writeInterrupted();
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    QVERIFY(!run.isFinished());
    // Abandoning marks the journal as finished and leaves the file in place: the search no longer
    // offers it, yet it can still be read by its path.
    QVERIFY(run.abandon());
    QVERIFY(!InterruptedRun::findLatest(m_dir->filePath(u"runs"_s)));
    QVERIFY(InterruptedRun::read(path, &run));
    QVERIFY(run.isFinished());
}

void TestRunJournal::tornLastRecordIsIgnored()
{
    const QString path = writeInterrupted();
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // A power cut in the middle of the record that would have ended c.
    file.write("\n{\"end\":2,\"res");
    file.close();
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    // The cut-off record must not count as an end for row 2, which stays unknown, and the records
    // before it keep their meaning.
    QCOMPARE(run.unknown().size(), 1);
    QCOMPARE(run.sentCount(), 2);
    // A journal without its head is none.
    QFile other(m_dir->filePath(u"runs/other.journal"_s));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("{\"begin\":0}\n");
    other.close();
    QString error;
    QVERIFY(!InterruptedRun::read(other.fileName(), &run, &error));
    QVERIFY(!error.isEmpty());
}

void TestRunJournal::folderAndFileAreTheOwners()
{
    const QString path = writeInterrupted();
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Qt reports the current user's rights next to the owner's, so the User flags are masked out
    // before the exact comparison.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), owner);
    const QFileDevice::Permissions folder = QFileInfo(QFileInfo(path).absolutePath()).permissions();
    QVERIFY(!(folder & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)));
}

void TestRunJournal::continuedJournal()
{
    const QString path = writeInterrupted();
    {
        RunJournal journal;
        QVERIFY(journal.reopen(path));
        // Row 2 is closed without a new begin record, since its begin stands in the earlier part
        // of the journal. Row 3 begins again, and its new Sent result replaces the earlier
        // RetryLater.
        journal.entryEnds(entry(2), EntryResult::Unknown);
        journal.entryBegins(entry(3));
        journal.entryEnds(entry(3), EntryResult::Sent);
    }
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    QCOMPARE(run.sentCount(), 3);
    QCOMPARE(run.rowsToSend(), QList<int> { 4 });
    // Written as unknown: still listed, no longer in flight.
    QCOMPARE(run.unknown().size(), 1);
    QVERIFY(run.unknownInFlight().isEmpty());
}

void TestRunJournal::changedListIsRefused()
{
    writeInterrupted();
    const std::optional<InterruptedRun> run = InterruptedRun::findLatest(m_dir->filePath(u"runs"_s));
    QVERIFY(run);
    QStringList moved = m_entries;
    // The addresses are the same and only the first two trade places. That must already count as a
    // change, because the journal refers to entries by row and would otherwise point at the wrong
    // people.
    moved.move(0, 1);
    QString error;
    QVERIFY(!run->matchesList(InterruptedRun::listDigestOf(moved), &error));
    QVERIFY(error.contains(u"Список адресатов изменился"_s));
}

QTEST_GUILESS_MAIN(TestRunJournal)
#include "TestRunJournal.moc"
