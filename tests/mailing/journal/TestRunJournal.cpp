// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterruptedRun.h"
#include "RecipientList.h"
#include "RunJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets a RunIdentity travel in a QVariant, which the data columns of identityChanges_data() and
// the fetch in identityChanges() need.
Q_DECLARE_METATYPE(RunIdentity)

// The journal written record by record and read back after an interruption.
class TestRunJournal : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so every case
    // starts with an empty folder and the former one is deleted.
    void init();
    void interruptedRunIsReadBack();
    void finishedRunIsNotOffered();
    void tornLastRecordIsIgnored();
    void folderAndFileAreTheOwners();
    void continuedJournal();
    void changedListIsRefused();
    void entryFates_data();
    void entryFates();
    void damagedRecordNeverResends_data();
    void damagedRecordNeverResends();
    void firstFormatIsReadAsBefore();
    void secondSenderIsRefused();
    void newerRunOfTheListIsNamed();
    void identityChanges_data();
    void identityChanges();
    void foldersFollowTheBaseDirectories_data();
    void foldersFollowTheBaseDirectories();
    void formerJournalsMoveOnce();
    void formerJournalsJoinAnExistingFolder();
    void journalsThatCannotMoveAreReadWhereTheyAre();

private:
    // The entry for one row of m_entries; the row must be from 0 to 4.
    RunEntry entry(int row) const;
    // Writes a journal for m_entries (all checked): rows 0 and 1 sent, 2 in
    // flight past its letter's ".", 3 waiting for a retry, 4 turned away.
    QString writeInterrupted();
    RunJournal::Head head(const QDateTime &started) const;
    // Only names the folder. RunJournal::create() makes it when it is absent, and a test that
    // writes a journal by hand has to make it first.
    QString runsFolder() const { return m_dir->filePath(u"runs"_s); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // The index in this list is the row number used in the journals. The second entry carries a
    // name in brackets to show that the whole text is kept, not just the address.
    const QStringList m_entries { u"a@example.ru"_s, u"b@example.ru[Борис]"_s, u"c@example.ru"_s,
        u"d@example.ru"_s, u"e@example.ru"_s };
    const QDateTime m_started { QDate(2026, 12, 15), QTime(12, 40, 7) };
};

void TestRunJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

RunEntry TestRunJournal::entry(int row) const
{
    RunEntry e;
    e.row = row;
    // Rows count from 0 and places from 1.
    e.place = row + 1;
    e.text = m_entries.at(row);
    e.attempts = 1;
    return e;
}

RunJournal::Head TestRunJournal::head(const QDateTime &started) const
{
    RunJournal::Head head;
    head.started = started;
    head.settings = "s1";
    head.letter = "l1";
    // The digest is taken from the same entries the tests later compare with, so the list matches
    // until a test changes it.
    head.list = InterruptedRun::listDigestOf(m_entries);
    head.resultsPath = m_dir->filePath(u"results.csv"_s);
    head.rows = { 0, 1, 2, 3, 4 };
    // Must stay equal to the identity in identityChanges_data(), whose "same" case expects no
    // difference.
    head.identity = { u"me@example.ru"_s, u"smtp.example.ru:587"_s, u"me"_s, u"password"_s };
    return head;
}

// Leaves a journal as a killed program would: the journal object goes away at the return without
// marking the run finished, which also releases its lock. An empty path tells the caller that the
// journal could not be made. The order and number of the records matter, because
// damagedRecordNeverResends_data() addresses them by line.
QString TestRunJournal::writeInterrupted()
{
    RunJournal journal;
    if (!journal.create(runsFolder(), head(m_started)))
        return {};
    journal.entryBegins(entry(0));
    // The time is given here so that interruptedRunIsReadBack() can find it again in ended().
    journal.entryEnds(entry(0), EntryResult::Sent, {}, 1, m_started);
    // Rows 1 and 3 overlap, as with deliveries running side by side, so an end has to be matched
    // to its begin by row and not by position.
    journal.entryBegins(entry(1));
    journal.entryBegins(entry(3));
    journal.entryEnds(entry(1), EntryResult::Sent);
    journal.entryEnds(entry(3), EntryResult::RetryLater);
    // Turned away for the number of connections: to be sent, not of unknown fate.
    journal.entryBegins(entry(4));
    journal.entryEnds(entry(4), EntryResult::FewerConnections);
    // Row 2 gets a begin and the record of its final "." but no end, so the server may or may not
    // have the letter.
    journal.entryBegins(entry(2));
    journal.letterEnding(entry(2));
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
    // The five rows split into two sent, two to send and one of unknown fate.
    QCOMPARE(run->total(), 5);
    QCOMPARE(run->sentCount(), 2);
    // A retry and a refusal for too many connections both end an attempt without settling the
    // entry, so these rows are still to be sent.
    QCOMPARE(run->rowsToSend(), (QList<int> { 3, 4 }));
    QCOMPARE(run->unknown(), (QList<QPair<int, QString>> { { 2, u"c@example.ru"_s } }));
    // The results table's rows can be made again from the journal alone.
    QCOMPARE(run->ended().size(), 2);
    QCOMPARE(run->ended().first().entry, u"a@example.ru"_s);
    QCOMPARE(run->ended().first().result, EntryResult::Sent);
    QCOMPARE(run->ended().first().time, m_started);
    QCOMPARE(run->ended().last().entry, u"b@example.ru[Борис]"_s);
    // The time is shown without its seconds, and the entry of unknown fate is named so that the
    // user can decide about it.
    QCOMPARE(run->offerText(),
        u"Рассылка от 15.12.2026 12:40 прервана: отправлено 2 из 5. Продолжить?\n\n"
        u"Неизвестно, дошли ли письма на эти адреса (сервер мог их принять); повторно они не отправляются:\n"
        u"c@example.ru"_s);

    RecipientList list;
    list.setEntries(m_entries);
    list.setAllChecked(true);
    // The digest of a RecipientList filled with the entries must equal the one made from the plain
    // strings, or no interrupted run could be continued.
    QVERIFY(run->matchesList(InterruptedRun::listDigestOf(list.entries())));
    // All five rows are checked beforehand, so this also shows that the sent rows are unchecked.
    // With false the unknown row stays out and 3 and 4 remain; with true row 2 joins them, making
    // three.
    run->checkRowsToSend(list, false);
    QCOMPARE(list.checkedCount(), 2);
    QVERIFY(list.isChecked(3) && list.isChecked(4));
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
    // Abandoning marks the run finished in its file: findLatest() passes over it, and reading the
    // path again shows the mark was stored and not just held in this object.
    QVERIFY(run.abandon());
    QVERIFY(!InterruptedRun::findLatest(m_dir->filePath(u"runs"_s)));
    QVERIFY(InterruptedRun::read(path, &run));
    QVERIFY(run.isFinished());
}

void TestRunJournal::tornLastRecordIsIgnored()
{
    const QString path = writeInterrupted();
    // The fragment is appended after a line break, so it stands on a line of its own and leaves
    // the dot record of row 2 intact.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // A power cut in the middle of the record that would have ended c.
    file.write("\n{\"end\":2,\"res");
    file.close();
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    // The broken end settles nothing: row 2 is still of unknown fate, and the two sent entries
    // before it still count.
    QCOMPARE(run.unknown().size(), 1);
    QCOMPARE(run.sentCount(), 2);
    // A journal without its head is none.
    QFile other(m_dir->filePath(u"runs/other.journal"_s));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // A well-formed record in first place is not enough. Without a head the rows and the list are
    // not known, so reading fails and says why.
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
    // Qt reports the current user's rights beside the owner's, so those bits are masked out first.
    // What remains must be exactly read and write for the owner; a single bit for the group or
    // others fails the comparison.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), owner);
    const QFileDevice::Permissions folder = QFileInfo(QFileInfo(path).absolutePath()).permissions();
    // A folder of mode 0700 passes here and one of 0755 does not, since others could list and
    // enter it.
    QVERIFY(!(folder & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)));
}

void TestRunJournal::continuedJournal()
{
    const QString path = writeInterrupted();
    {
        RunJournal journal;
        QVERIFY(journal.reopen(path));
        // The continued run first writes down the fate of the row that was in flight.
        journal.entryEnds(entry(2), EntryResult::Unknown);
        journal.entryBegins(entry(3));
        journal.entryEnds(entry(3), EntryResult::Sent);
    }
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    // Two entries were sent before the interruption and row 3 after it. Row 4 was not touched and
    // is the only one left to send.
    QCOMPARE(run.sentCount(), 3);
    QCOMPARE(run.rowsToSend(), QList<int> { 4 });
    // Written as unknown: still listed, no longer in flight.
    QCOMPARE(run.unknown().size(), 1);
    // unknownInFlight() holds only rows without an end record, while unknown() also keeps those
    // whose end says "unknown".
    QVERIFY(run.unknownInFlight().isEmpty());
}

void TestRunJournal::changedListIsRefused()
{
    writeInterrupted();
    const std::optional<InterruptedRun> run = InterruptedRun::findLatest(m_dir->filePath(u"runs"_s));
    QVERIFY(run);
    QStringList moved = m_entries;
    // The same five addresses with the first two exchanged. The journal names entries by row
    // number, so a new order alone would send letters to the wrong people and must count as a
    // changed list.
    moved.move(0, 1);
    QString error;
    QVERIFY(!run->matchesList(InterruptedRun::listDigestOf(moved), &error));
    QVERIFY(error.contains(u"Список адресатов изменился"_s));
}

// The names in the lists are "begin", "dot", or a result name as the journal writes it. The fate
// "done" means that the entry is neither sent, nor unknown, nor to be sent again.
void TestRunJournal::entryFates_data()
{
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("fate");
    // What became of entry 0 after these records, when the run stopped there.
    QTest::newRow("never begun") << QStringList {} << u"send"_s;
    // A begin alone does not make the fate unknown: the server can have accepted the letter only
    // once the "." has been sent, and that has its own record.
    QTest::newRow("cut off before DATA ended") << QStringList { u"begin"_s } << u"send"_s;
    QTest::newRow("killed at the dot") << QStringList { u"begin"_s, u"dot"_s } << u"unknown"_s;
    QTest::newRow("sent") << QStringList { u"begin"_s, u"dot"_s, u"sent"_s } << u"sent"_s;
    QTest::newRow("refused") << QStringList { u"begin"_s, u"failed"_s } << u"done"_s;
    // Unlike a refusal, which settles the entry, a failed connection says nothing about the
    // address, so the entry is sent when the run continues.
    QTest::newRow("server not reached") << QStringList { u"begin"_s, u"connection-failed"_s } << u"send"_s;
    QTest::newRow("no answer to the dot")
        << QStringList { u"begin"_s, u"dot"_s, u"unknown"_s } << u"unknown"_s;
    // An end without a begin is valid too: the run was stopped before the entry had its turn.
    QTest::newRow("stopped before its turn") << QStringList { u"interrupted"_s } << u"send"_s;
    QTest::newRow("stopped while connecting") << QStringList { u"begin"_s, u"interrupted"_s } << u"send"_s;
    QTest::newRow("waiting for a retry") << QStringList { u"begin"_s, u"retry"_s } << u"send"_s;
    QTest::newRow("killed in the retry") << QStringList { u"begin"_s, u"retry"_s, u"begin"_s } << u"send"_s;
    // The retry brings its own begin and dot. The dot decides, though an earlier attempt of the
    // same entry ended cleanly.
    QTest::newRow("killed at the retry's dot")
        << QStringList { u"begin"_s, u"retry"_s, u"begin"_s, u"dot"_s } << u"unknown"_s;
}

void TestRunJournal::entryFates()
{
    QFETCH(QStringList, records);
    QFETCH(QString, fate);
    QString path;
    {
        RunJournal journal;
        QVERIFY(journal.create(runsFolder(), head(m_started)));
        for (const QString &record : std::as_const(records)) {
            EntryResult result = EntryResult::Sent;
            if (record == u"begin"_s) {
                QVERIFY(journal.entryBegins(entry(0)));
            } else if (record == u"dot"_s) {
                QVERIFY(journal.letterEnding(entry(0)));
            } else {
                // Every other name must be a known result, so a misspelt one in the data fails
                // here and is not written as "sent", the initial value.
                QVERIFY(RunJournal::resultFromName(record, &result));
                QVERIFY(journal.entryEnds(entry(0), result, {}, 1, m_started));
            }
        }
        path = journal.path();
    }
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    // Rows 1 to 4 were never begun and are always to be sent, so the question is only whether row
    // 0 is among them.
    const bool toSend = run.rowsToSend().contains(0);
    const bool unknown = !run.unknown().isEmpty() && run.unknown().first().first == 0;
    // Each comparison works both ways: the expected fate must hold and the other two must not. For
    // "done" all three are false.
    QCOMPARE(toSend, fate == u"send"_s);
    QCOMPARE(unknown, fate == u"unknown"_s);
    QCOMPARE(run.sentCount() == 1, fate == u"sent"_s);
}

void TestRunJournal::damagedRecordNeverResends_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QList<int>>("toSend");
    QTest::addColumn<int>("sent");
    // The journal of writeInterrupted(), line by line: 0 head, 1 begin 0,
    // 2 end 0 sent, 3 begin 1, 4 begin 3, 5 end 1 sent, 6 end 3 retry,
    // 7 begin 4, 8 end 4 fewer, 9 begin 2, 10 dot 2. One byte changed.
    QTest::newRow("begin of a sent entry")
        << 1 << QByteArray("begin") << QByteArray("bXgin") << QList<int> { 3, 4 } << 2;
    // A changed row number still reads as JSON: the checksum tells.
    QTest::newRow("row number of a begin")
        << 9 << QByteArray("\"begin\":2") << QByteArray("\"begin\":0") << QList<int> { 3, 4 } << 2;
    // Row 1 no longer counts as sent, so 2 becomes 1, yet it isn't offered for sending either. Its
    // begin survives, and in an undamaged journal a begin alone would mean "send".
    QTest::newRow("end of a sent entry")
        << 5 << QByteArray("sent") << QByteArray("sXnt") << QList<int> { 3, 4 } << 1;
    // Without its dot, row 2 looks like a delivery cut off early. The damage must keep it off the
    // list all the same.
    QTest::newRow("the dot") << 10 << QByteArray("dot") << QByteArray("dXt") << QList<int> { 3, 4 } << 2;
    // Row 3 was in fact waiting for a retry, but with that record unreadable it can't be told from
    // a sent one, so only row 4 is left. A letter missed is preferred to a letter sent twice.
    QTest::newRow("a retry's end") << 6 << QByteArray("retry") << QByteArray("rXtry") << QList<int> { 4 }
                                   << 2;
}

void TestRunJournal::damagedRecordNeverResends()
{
    QFETCH(int, line);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QList<int>, toSend);
    QFETCH(int, sent);
    const QString path = writeInterrupted();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    // Empty pieces are dropped so that the index in this list is the line number used in the data.
    lines.removeAll(QByteArray());
    // The head and ten records. If writeInterrupted() changes, this fails before the wrong line is
    // damaged.
    QCOMPARE(lines.size(), 11);
    // Makes sure that there is something to replace; otherwise an intact journal would be tested.
    QVERIFY(lines[line].contains(from));
    lines[line].replace(from, to);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();

    InterruptedRun run;
    QVERIFY(InterruptedRun::read(path, &run));
    QCOMPARE(run.rowsToSend(), toSend);
    QCOMPARE(run.sentCount(), sent);
    // Nothing the server may have is on the list to send.
    for (const auto &unknown : run.unknown())
        QVERIFY(!run.rowsToSend().contains(unknown.first));
    // Rows 0 and 1 were sent and row 2 was past its dot, so none of them may be sent again
    // whichever record is damaged.
    QVERIFY(!run.rowsToSend().contains(0) && !run.rowsToSend().contains(1) && !run.rowsToSend().contains(2));
}

void TestRunJournal::firstFormatIsReadAsBefore()
{
    // Written by the program before the "." had a record of its own: a
    // delivery begun may have got that far, so it is of unknown fate.
    QVERIFY(QDir().mkpath(runsFolder()));
    QFile file(m_dir->filePath(u"runs/2026-12-01_10-00-00.journal"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The head has no identity and the records have no checksum; both must be accepted in this
    // format. Row 0 is begun and ended, row 1 only begun and row 2 untouched.
    file.write("{\"journal\":1,\"list\":\"x\",\"rows\":[0,1,2],\"started\":\"2026-12-01T10:00:00\"}\n"
               "{\"begin\":0,\"entry\":\"a@example.ru\"}\n"
               "{\"end\":0,\"entry\":\"a@example.ru\",\"result\":\"sent\",\"attempts\":1}\n"
               "{\"begin\":1,\"entry\":\"b@example.ru\"}\n");
    file.close();
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(file.fileName(), &run));
    QCOMPARE(run.sentCount(), 1);
    // Row 1 is left out here, whereas in the present format a begin without a dot would put it on
    // the list.
    QCOMPARE(run.rowsToSend(), QList<int> { 2 });
    QCOMPARE(run.unknownInFlight(), (QList<QPair<int, QString>> { { 1, u"b@example.ru"_s } }));
    QVERIFY(run.identity().isEmpty());
}

void TestRunJournal::secondSenderIsRefused()
{
    RunJournal first;
    QVERIFY(first.create(runsFolder(), head(m_started)));
    first.entryBegins(entry(0));
    InterruptedRun run;
    // Reading needs no lock, so a journal can be looked at while its run goes on.
    QVERIFY(InterruptedRun::read(first.path(), &run));
    QCOMPARE(run.runningProcess(), QCoreApplication::applicationPid());

    RunJournal second;
    QString error;
    // The lock is held by this very process, and a second journal object is refused just as
    // another process would be.
    QVERIFY(!second.reopen(first.path(), &error));
    QVERIFY2(
        error.startsWith(u"Эта рассылка ещё идёт (процесс %1)"_s.arg(QCoreApplication::applicationPid())),
        qPrintable(error));
    QVERIFY(!second.isOpen());
    // Abandoning a run that is still going is refused as well, since it would mark it finished
    // under its sender.
    QVERIFY(!run.abandon());

    // Reading the journal elsewhere in the same process keeps the lock.
    QVERIFY(InterruptedRun::read(first.path(), &run));
    // With POSIX record locks a process loses its lock when it closes any descriptor of the file,
    // so a mere reader could release the sender's. This check rules that out.
    QVERIFY(run.runningProcess() != 0);

    first.close();
    // The answer is taken afresh: the run was read while the lock was held, and still reports 0
    // once it is released.
    QCOMPARE(run.runningProcess(), 0);
    QVERIFY(second.reopen(run.path(), &error));
}

void TestRunJournal::newerRunOfTheListIsNamed()
{
    // An interrupted run of the list, then a newer one of the same list that
    // finished, then an interrupted one of another list.
    const QString older = writeInterrupted();
    {
        RunJournal newer;
        // One hour after 12:40:07, which gives the 13:40 expected in the offer's text below.
        QVERIFY(newer.create(runsFolder(), head(m_started.addSecs(3600))));
        QVERIFY(newer.markFinished());
    }
    {
        RunJournal other;
        RunJournal::Head otherHead = head(m_started.addSecs(7200));
        otherHead.list = "another list";
        QVERIFY(other.create(runsFolder(), otherHead));
    }
    const QByteArray list = InterruptedRun::listDigestOf(m_entries);
    // The newer run of this list is finished and can't be continued, so the older one is found.
    // The newer one is still reported, because its letters may have reached the same people.
    const std::optional<InterruptedRun> ofList = InterruptedRun::findLatestOfList(runsFolder(), list);
    QVERIFY(ofList);
    QCOMPARE(ofList->path(), older);
    QCOMPARE(ofList->newerRunStarted(), m_started.addSecs(3600));
    QVERIFY(ofList->offerText().contains(u"тот же список уже рассылался (15.12.2026 13:40)"_s));
    QVERIFY(!InterruptedRun::findLatestOfList(runsFolder(), "no such list"));

    // The newest interrupted run of any list has no newer run of its own.
    const std::optional<InterruptedRun> latest = InterruptedRun::findLatest(runsFolder());
    QVERIFY(latest);
    // Without a list to go by, the run of the other list is the latest interrupted one.
    QVERIFY(latest->path() != older);
    QVERIFY(!latest->newerRunStarted().isValid());
    QVERIFY(latest->newerRunText().isEmpty());
}

void TestRunJournal::identityChanges_data()
{
    QTest::addColumn<RunIdentity>("now");
    QTest::addColumn<QString>("named");
    const RunIdentity was { u"me@example.ru"_s, u"smtp.example.ru:587"_s, u"me"_s, u"password"_s };
    QTest::newRow("same") << was << QString();
    // Letter case in the sender's address does not make it another sender.
    QTest::newRow("sender in other case")
        << RunIdentity { u"Me@Example.ru"_s, was.server, was.login, was.signIn } << QString();
    QTest::newRow("sender") << RunIdentity { u"other@example.ru"_s, was.server, was.login, was.signIn }
                            << u"адрес отправителя"_s;
    QTest::newRow("server") << RunIdentity { was.sender, u"smtp.other.ru:587"_s, was.login, was.signIn }
                            << u"SMTP-сервер"_s;
    // Host and port are kept as one string, so a changed port is reported as a changed server.
    QTest::newRow("port") << RunIdentity { was.sender, u"smtp.example.ru:465"_s, was.login, was.signIn }
                          << u"SMTP-сервер"_s;
    QTest::newRow("login") << RunIdentity { was.sender, was.server, u"another"_s, was.signIn } << u"логин"_s;
    QTest::newRow("sign-in") << RunIdentity { was.sender, was.server, was.login, u"oauth"_s }
                             << u"способ входа"_s;
}

void TestRunJournal::identityChanges()
{
    QFETCH(RunIdentity, now);
    QFETCH(QString, named);
    RunJournal journal;
    QVERIFY(journal.create(runsFolder(), head(m_started)));
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(journal.path(), &run));
    // The old identity comes from the file, so this also covers writing it to the head and reading
    // it back.
    const QString difference = now.differenceFrom(run.identity());
    QCOMPARE(difference.isEmpty(), named.isEmpty());
    // Any string contains the empty one, so for the cases without a difference it is the
    // comparison of emptiness above that decides.
    QVERIFY(difference.contains(named));
}

void TestRunJournal::foldersFollowTheBaseDirectories_data()
{
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("journals");
    QTest::addColumn<QString>("former");

    QTest::newRow("set") << u"/s"_s << u"/d"_s << u"/s/tarnwick/runs"_s << u"/d/tarnwick/runs"_s;
    // A null string means that the variable is removed, not set to nothing; both folders then fall
    // back to places under HOME.
    QTest::newRow("unset") << QString() << QString() << u"/h/.local/state/tarnwick/runs"_s
                           << u"/h/.local/share/tarnwick/runs"_s;
    // The base directory rules: a relative path is ignored.
    QTest::newRow("relative") << u"state"_s << u"data"_s << u"/h/.local/state/tarnwick/runs"_s
                              << u"/h/.local/share/tarnwick/runs"_s;
}

void TestRunJournal::foldersFollowTheBaseDirectories()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, dataHome);
    const QByteArray home = qgetenv("HOME"), state = qgetenv("XDG_STATE_HOME"),
                     data = qgetenv("XDG_DATA_HOME");
    // qgetenv() gives an empty value both for an empty variable and for an absent one, so whether
    // it was set has to be remembered apart.
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const auto set = [](const char *name, const QString &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    };
    set("HOME", u"/h"_s);
    set("XDG_STATE_HOME", stateHome);
    set("XDG_DATA_HOME", dataHome);
    const QString journals = RunJournal::defaultFolder();
    const QString former = RunJournal::formerFolder();
    // The environment is restored before the results are compared: a failed comparison leaves the
    // function at once, and later tests would run with the false HOME.
    qputenv("HOME", home);
    hadState ? qputenv("XDG_STATE_HOME", state) : qunsetenv("XDG_STATE_HOME");
    hadData ? qputenv("XDG_DATA_HOME", data) : qunsetenv("XDG_DATA_HOME");
    QTEST(journals, "journals");
    QTEST(former, "former");
}

void TestRunJournal::formerJournalsMoveOnce()
{
    const QString path = writeInterrupted();
    QVERIFY(!path.isEmpty());
    // A run of an older version still writing while a newer one starts.
    RunJournal running;
    QVERIFY(running.create(runsFolder(), head(m_started.addSecs(60))));
    running.entryBegins(entry(0));

    const QString state = m_dir->filePath(u"state/tarnwick/runs"_s);
    QString error;
    // The returned folder is the one to use from now on. The target and its parents do not exist
    // yet and are made by the move.
    QCOMPARE(RunJournal::moveJournals(runsFolder(), state, &error), state);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!QFileInfo::exists(runsFolder()));

    const QString moved = QDir(state).filePath(QFileInfo(path).fileName());
    InterruptedRun run;
    QVERIFY(InterruptedRun::read(moved, &run));
    QCOMPARE(run.sentCount(), 2);
    QCOMPARE(run.unknown().size(), 1);
    // The running one moved with its lock and goes on writing where it is now.
    const QString movedRunning = QDir(state).filePath(QFileInfo(running.path()).fileName());
    // The lock is found under the new path with this process as its holder, so a second sender
    // would still be refused there.
    QCOMPARE(RunJournal::runningProcess(movedRunning), QCoreApplication::applicationPid());
    // The journal object keeps its open file across the move, so this end lands in the moved file,
    // where sentCount() then finds it.
    running.entryEnds(entry(0), EntryResult::Sent);
    running.close();
    QVERIFY(InterruptedRun::read(movedRunning, &run));
    QCOMPARE(run.sentCount(), 1);
    // The moved run that was still writing began a minute after the other, so it is the latest.
    QCOMPARE(InterruptedRun::findLatest(state)->path(), movedRunning);

    // Once: nothing is left to move, and the journals stay.
    QCOMPARE(RunJournal::moveJournals(runsFolder(), state, &error), state);
    QVERIFY(error.isEmpty());
    QCOMPARE(QDir(state).entryList({ u"*.journal"_s }, QDir::Files).size(), 2);
}

void TestRunJournal::formerJournalsJoinAnExistingFolder()
{
    const QString older = writeInterrupted();
    QVERIFY(!older.isEmpty());
    const QString state = m_dir->filePath(u"state/tarnwick/runs"_s);
    RunJournal newer;
    // Makes the target folder exist with a journal in it beforehand, so the former journals have
    // to be added to what is there.
    QVERIFY(newer.create(state, head(m_started.addSecs(3600))));
    newer.close();
    // The same name in both: the one in the new folder is never overwritten.
    const QString name = QFileInfo(older).fileName();
    QFile clash(QDir(state).filePath(name));
    // Content that is no journal at all, so that any overwriting would be seen.
    QVERIFY(clash.open(QIODevice::WriteOnly));
    clash.write("kept\n");
    clash.close();
    // A copy under a free name: this is the journal that can move, while the original can't
    // because its name is taken.
    QVERIFY(QFile::copy(older, runsFolder() + u"/2026-12-15_12-00-00.journal"_s));
    // A file that is not a journal must be left where it is.
    QFile notes(runsFolder() + u"/notes.txt"_s);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    QString error;
    QCOMPARE(RunJournal::moveJournals(runsFolder(), state, &error), state);
    // A name already taken is no error; that journal is simply left behind.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(QFileInfo::exists(QDir(state).filePath(u"2026-12-15_12-00-00.journal"_s)));
    QVERIFY(QFileInfo::exists(newer.path()));
    QFile kept(QDir(state).filePath(name));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept\n"));
    // What was not moved stays, and so does the folder that holds it.
    QVERIFY(QFileInfo::exists(older));
    QVERIFY(QFileInfo::exists(notes.fileName()));
}

void TestRunJournal::journalsThatCannotMoveAreReadWhereTheyAre()
{
    const QString path = writeInterrupted();
    QVERIFY(!path.isEmpty());
    // A file where the state folder's parent should be: no folder can be
    // made there, even by root.
    QFile blocker(m_dir->filePath(u"state"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    // When the move fails the former folder is returned, so the caller goes on with the journals
    // where they are, and the error tells why.
    QCOMPARE(RunJournal::moveJournals(runsFolder(), m_dir->filePath(u"state/tarnwick/runs"_s), &error),
        runsFolder());
    QVERIFY(!error.isEmpty());
    QCOMPARE(InterruptedRun::findLatest(runsFolder())->path(), path);
}

QTEST_GUILESS_MAIN(TestRunJournal)
#include "TestRunJournal.moc"
