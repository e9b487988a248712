// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsRecorder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The results table as the run's events fill it.
class TestResultsRecorder : public QObject
{
    Q_OBJECT

private slots:
    // Supplies one table row per EntryResult value: the final ones with the line expected in the
    // file, the others with an empty string.
    void rowPerFinalResult_data();
    void rowPerFinalResult();
    void aContinuedRunKeepsTheEarlierRows();
    void unwritableFileIsToldOnce();
    void runsBegunInTheSameSecondHaveTablesOfTheirOwn();

private:
    static RunEntry entry(const QString &text);
    QStringList rows(const QString &path) const;
    // Returned by the clock the tests install, so the time column and the file name chosen from it
    // can be compared as fixed text.
    const QDateTime m_moment { QDate(2026, 12, 15), QTime(12, 40, 5) };
};

RunEntry TestResultsRecorder::entry(const QString &text)
{
    RunEntry e;
    e.row = 0;
    e.place = 1;
    e.text = text;
    e.address = text.section(u'[', 0, 0);
    return e;
}

// Two runs that begin in the same second (two senders, or a run and its
// continuation of another mailing) never share a table: continuing one must
// not drop the other's rows.
void TestResultsRecorder::runsBegunInTheSameSecondHaveTablesOfTheirOwn()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // An empty path makes the recorder choose its own file, so the data directory has to point
    // into the temporary folder before open() is called.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    ResultsRecorder first;
    ResultsRecorder second;
    // Both recorders stay open together under the same clock. The second finds the name of that
    // second taken and gets the suffix "_2".
    for (ResultsRecorder *recorder : { &first, &second }) {
        recorder->setClock([this] { return m_moment; });
        QVERIFY(recorder->open(QString()));
    }
    QVERIFY(first.path() != second.path());
    QVERIFY(first.path().endsWith(u"/results/2026-12-15_12-40-05.csv"_s));
    QVERIFY(second.path().endsWith(u"/results/2026-12-15_12-40-05_2.csv"_s));
    // The rows are written only once both tables are open, so a shared file would show as two
    // rows, or as the other run's address.
    first.record(entry(u"a@example.ru"_s), EntryResult::Sent, {}, 1);
    second.record(entry(u"b@example.ru"_s), EntryResult::Sent, {}, 1);
    first.close();
    second.close();
    QCOMPARE(rows(first.path()).size(), 1);
    QVERIFY(rows(first.path()).first().contains(u"a@example.ru"_s));
    QCOMPARE(rows(second.path()).size(), 1);
    QVERIFY(rows(second.path()).first().contains(u"b@example.ru"_s));
    qunsetenv("XDG_DATA_HOME");
}

// Gives the table's data rows without its header. A file that cannot be opened gives an empty
// list, the same as a table with no rows.
QStringList TestResultsRecorder::rows(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first three bytes are the UTF-8 byte-order mark. A line end closes the last row too, so
    // "header, row" splits into three parts, the last of them empty; removing empty parts and then
    // the header leaves the one row.
    QStringList lines = QString::fromUtf8(file.readAll().mid(3)).split(u"\r\n"_s);
    lines.removeAll(QString());
    return lines.mid(1);
}

void TestResultsRecorder::rowPerFinalResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("row");
    const QString time = u"2026-12-15 12:40:05;"_s;
    // The name comes from the brackets of the entry's text, 2 is the number of attempts and "why"
    // the reason. The files come last, so a row without files ends in a semicolon.
    QTest::newRow("sent") << int(EntryResult::Sent) << QStringList()
                          << time + u"ivan@example.ru;Иван;отправлено;2;why;"_s;
    // Several files share one column, joined by a comma and a space.
    QTest::newRow("sent with own files")
        << int(EntryResult::Sent) << QStringList { u"Счёт 1042.pdf"_s, u"Акт 7.pdf"_s }
        << time + u"ivan@example.ru;Иван;отправлено;2;why;Счёт 1042.pdf, Акт 7.pdf"_s;
    // A refusal and a failed connection are told by the same word in the table; the reason column
    // is what sets them apart.
    QTest::newRow("refused") << int(EntryResult::Failed) << QStringList()
                             << time + u"ivan@example.ru;Иван;ошибка;2;why;"_s;
    QTest::newRow("no connection") << int(EntryResult::ConnectionFailed) << QStringList()
                                   << time + u"ivan@example.ru;Иван;ошибка;2;why;"_s;
    QTest::newRow("skipped") << int(EntryResult::Skipped) << QStringList()
                             << time + u"ivan@example.ru;Иван;пропущен (неправильный адрес);2;why;"_s;
    QTest::newRow("cut off") << int(EntryResult::Interrupted) << QStringList()
                             << time + u"ivan@example.ru;Иван;прервано;2;why;"_s;
    QTest::newRow("unknown") << int(EntryResult::Unknown) << QStringList()
                             << time
            + u"ivan@example.ru;Иван;неизвестно (сервер мог принять письмо);2;why;"_s;
    // These two results leave the entry open, as it will be tried again or waits for an answer. An
    // empty expected string stands for "no row at all".
    QTest::newRow("retry later: no row") << int(EntryResult::RetryLater) << QStringList() << QString();
    QTest::newRow("certificate question: no row")
        << int(EntryResult::AwaitingTrust) << QStringList() << QString();
}

void TestResultsRecorder::rowPerFinalResult()
{
    QFETCH(int, result);
    QFETCH(QStringList, files);
    QFETCH(QString, row);
    QTemporaryDir dir;
    ResultsRecorder recorder;
    recorder.setClock([this] { return m_moment; });
    const QString path = dir.filePath(u"results.csv"_s);
    QVERIFY(recorder.open(path));
    QCOMPARE(recorder.path(), path);
    RunEntry sent = entry(u"ivan@example.ru[Иван]"_s);
    sent.files = files;
    recorder.record(sent, EntryResult(result), u"why"_s, 2);
    recorder.close();
    // The recorder is closed before the file is read. For a result that is not final the file
    // still holds its header, and rows() gives an empty list.
    QCOMPARE(rows(path), row.isEmpty() ? QStringList() : QStringList { row });
}

void TestResultsRecorder::aContinuedRunKeepsTheEarlierRows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"results.csv"_s);
    {
        // This recorder is never closed by hand: leaving the block destroys it, and its row must
        // be in the file by the time the second one opens the same path.
        ResultsRecorder first;
        QVERIFY(first.open(path));
        first.record(entry(u"a@example.ru"_s), EntryResult::Sent, {}, 1);
    }
    ResultsRecorder second;
    QVERIFY(second.open(path));
    second.record(entry(u"b@example.ru"_s), EntryResult::Sent, {}, 1);
    second.close();
    const QStringList lines = rows(path);
    QCOMPARE(lines.size(), 2);
    // The semicolons on both sides make the address match as a whole column. The earlier row has
    // to come first.
    QVERIFY(lines.at(0).contains(u";a@example.ru;"_s));
    QVERIFY(lines.at(1).contains(u";b@example.ru;"_s));
    // One header and one byte-order mark.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("Время;Адрес"), 1);
}

void TestResultsRecorder::unwritableFileIsToldOnce()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"blocker"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ResultsRecorder recorder;
    // The spy is connected before open(), because the signal is sent while open() is still
    // running.
    QSignalSpy problems(&recorder, &ResultsRecorder::problem);
    // The path leads through a regular file, so the folder can't be made whatever rights the user
    // has.
    QVERIFY(!recorder.open(blocker.fileName() + u"/results.csv"_s));
    QVERIFY(!recorder.isOpen());
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems.first().first().toString().startsWith(u"Файл результатов не создан: "_s));
    // Recording after a failed open has to be harmless and silent: a mailing goes on without its
    // table, and a signal per entry would repeat the same message.
    recorder.record(entry(u"a@example.ru"_s), EntryResult::Sent, {}, 1);
    QCOMPARE(problems.size(), 1);
}

QTEST_GUILESS_MAIN(TestResultsRecorder)
#include "TestResultsRecorder.moc"
