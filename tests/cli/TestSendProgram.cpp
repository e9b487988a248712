// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParsedLetter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Starts the tarnwick-send executable as a child process and judges it by exit code, standard
// output and standard error alone. Before each test, init() replaces the temporary folder;
// writeFile() puts input files there, and run() uses it as working directory and as the parent of
// the child's home. run() hands back a Finished, whose exit code of -1 means that the child did
// not start, did not end in time or crashed. The tests expect 0 for success and 2 for a refused
// command line or list, so -1 matches neither.
struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// The installed command as a shell user starts it: the built tarnwick-send
// executable in a process of its own, under the C locale, with a fresh home.
class TestSendProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void helpAndVersionGoToStandardOutput_data();
    void helpAndVersionGoToStandardOutput();
    void usageErrorsAreRussianAndPointToHelp_data();
    void usageErrorsAreRussianAndPointToHelp();
    void workbookListGivesOneLetterPerRow_data();
    void workbookListGivesOneLetterPerRow();
    void binaryListIsRefusedBeforeAnyLetter();

private:
    Finished run(const QStringList &arguments);
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Null until init() has run, and both run() and writeFile() use it unchecked.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSendProgram::init()
{
    // Qt Test calls init() before every data row, not just every function. Assigning a new folder
    // destroys the old QTemporaryDir, which removes its files, so a folder D from the xlsx row is
    // gone before the ods row runs.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

Finished TestSendProgram::run(const QStringList &arguments)
{
    QProcess process;
    // Starting from the inherited environment keeps variables such as PATH; the inserts below
    // replace only what would tie the child to the user's own settings or language.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_dir->filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, m_dir->filePath(u"home/config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, m_dir->filePath(u"home/data"_s));
    environment.insert(u"XDG_STATE_HOME"_s, m_dir->filePath(u"home/state"_s));
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    environment.insert(u"LANG"_s, u"C"_s);
    // LC_ALL outranks LANG and the separate LC_ variables, so no inherited locale shows through.
    // The Russian texts expected below must therefore come out even under the C locale.
    environment.insert(u"LC_ALL"_s, u"C"_s);
    environment.remove(u"LANGUAGE"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(TARNWICK_SEND), arguments);
    Finished finished;
    // The wait also returns false when the program could not be started, not only after the 60
    // seconds. The second wait collects the killed child before QProcess is destroyed. Either way
    // the caller gets -1 and empty texts.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return finished;
    }
    // After a crash exitCode() has no meaning, so it is replaced by -1 and cannot pass for a 0 or
    // a 2.
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

QString TestSendProgram::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // WriteOnly truncates an existing file. A short write counts as a failure, like a file that
    // does not open, and both give an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    // The QFile goes out of scope here, which flushes and closes it, so a child started later can
    // read the bytes.
    return path;
}

void TestSendProgram::helpAndVersionGoToStandardOutput_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << u"--help"_s << u"Использование: tarnwick-send [параметры]"_s;
    QTest::newRow("-h") << u"-h"_s << u"--dry-run <ПАПКА>"_s;
    // Adjacent literals are joined before the _s suffix applies, so TARNWICK_VERSION has to be a
    // string literal and not a variable.
    QTest::newRow("--version") << u"--version"_s << u"tarnwick-send " TARNWICK_VERSION "\n"_s;
}

void TestSendProgram::helpAndVersionGoToStandardOutput()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    const Finished finished = run({ option });
    QCOMPARE(finished.exitCode, 0);
    QVERIFY2(finished.out.contains(expected), qPrintable(finished.out));
    // Even a stray warning on standard error fails the row.
    QCOMPARE(finished.err, QString());
}

void TestSendProgram::usageErrorsAreRussianAndPointToHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList { u"--bogus"_s } << u"Неизвестный параметр «bogus»"_s;
    QTest::newRow("missing value") << QStringList { u"--letter"_s }
                                   << u"Отсутствует значение после «--letter»"_s;
    QTest::newRow("no letter") << QStringList { u"--yes"_s } << u"Укажите письмо"_s;
    // a.txt is never written, so the complaint about the port has to come before any complaint
    // about the missing letter file. The unknown provider row below relies on the same order.
    QTest::newRow("bad number") << QStringList { u"--letter"_s, u"a.txt"_s, u"--port"_s, u"0"_s }
                                << u"--port «0»"_s;
    QTest::newRow("stray argument") << QStringList { u"extra"_s } << u"Лишние аргументы: extra"_s;
    QTest::newRow("unknown sign-in provider")
        << QStringList { u"--letter"_s, u"a.txt"_s, u"--oauth"_s, u"aol"_s } << u"--oauth «aol» неизвестно"_s;
    QTest::newRow("sign-in without a provider") << QStringList { u"--sign-in"_s } << u"--oauth"_s;
}

void TestSendProgram::usageErrorsAreRussianAndPointToHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Finished finished = run(arguments);
    QCOMPARE(finished.exitCode, 2);
    QCOMPARE(finished.out, QString());
    QVERIFY2(finished.err.startsWith(u"tarnwick-send: "_s) && finished.err.contains(message),
        qPrintable(finished.err));
    // The hint has to be the very end, newline included; nothing may be printed after it.
    QVERIFY2(finished.err.endsWith(u"Справка: tarnwick-send --help\n"_s), qPrintable(finished.err));
}

void TestSendProgram::workbookListGivesOneLetterPerRow_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("xlsx") << u"people-libreoffice.xlsx"_s;
    QTest::newRow("ods") << u"people-libreoffice.ods"_s;
}

// people.xlsx / people.ods: a letter for each row of the first sheet, its
// cells in the subject and the text as the sheet shows them.
void TestSendProgram::workbookListGivesOneLetterPerRow()
{
    QFETCH(QString, fixture);
    QFile source(QStringLiteral(SHEETS_DATA) + u'/' + fixture);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // suffix() is the part after the last dot, so people-libreoffice.ods is copied as people.ods.
    const QString list = writeFile(u"people."_s + QFileInfo(fixture).suffix(), source.readAll());
    const QString letter = writeFile(u"letter.txt"_s,
        u"Здравствуйте, {{ФИО}}! Телефон {{Телефон|нет}}, дата {{Дата рождения|нет}}, сумма {{Сумма}}."_s
            .toUtf8());
    // D is relative and resolves against the working directory set by run(), which is why the
    // letters are looked for under m_dir below.
    const Finished finished = run({ u"--list"_s, list, u"--dry-run"_s, u"D"_s, u"--letter"_s, letter,
        u"--from"_s, u"me@example.ru"_s, u"--subject"_s, u"Для {{ФИО}}"_s });
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));

    const QDir folder(m_dir->filePath(u"D"_s));
    const QStringList files = folder.entryList({ u"*.eml"_s }, QDir::Files, QDir::Name);
    // A different count ends the test here, which keeps texts[i] and to[i] in range. Name order
    // must equal row order for the pairs to match.
    QCOMPARE(files.size(), 3);
    // The third row shows the words after the bar in the template, "нет", for phone and date. Sums
    // carry a decimal comma, and the phone number keeps all its digits.
    const QStringList texts {
        u"Здравствуйте, Иван Петров! Телефон 79161234567, дата 15.03.1985, сумма 1500,5."_s,
        u"Здравствуйте, Ольга Сергеевна! Телефон 1000000000, дата 01.12.1990, сумма 0,3."_s,
        u"Здравствуйте, Пётр! Телефон нет, дата нет, сумма 7."_s,
    };
    const QStringList to { u"ivan@example.ru"_s, u"olga@example.com"_s, u"petr@example.org"_s };
    for (int i = 0; i < files.size(); ++i) {
        QFile file(folder.filePath(files[i]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ParsedLetter parsed(file.readAll());
        QVERIFY(parsed.isValid());
        QVERIFY2(parsed.headers("To").value(0).contains(to[i].toUtf8()),
            parsed.headers("To").value(0).constData());
        const QList<ParsedLetter::Part> plain = parsed.partsOfType("text/plain");
        QCOMPARE(plain.size(), 1);
        QCOMPARE(plain.first().text.trimmed(), texts[i]);
    }
}

void TestSendProgram::binaryListIsRefusedBeforeAnyLetter()
{
    // The name promises a workbook but the content starts like a PDF, so the suffix alone must not
    // get the list accepted.
    const QString list = writeFile(u"people.xlsx"_s, QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"));
    const QString letter = writeFile(u"letter.txt"_s, "Hello");
    const Finished finished = run({ u"--list"_s, list, u"--dry-run"_s, u"D"_s, u"--letter"_s, letter,
        u"--from"_s, u"me@example.ru"_s });
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains(u".xlsx, .ods, .csv"_s), qPrintable(finished.err));
    // Listing a folder that does not exist gives an empty list too, so this holds whether D was
    // never created or was left empty.
    QVERIFY(QDir(m_dir->filePath(u"D"_s)).entryList(QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(TestSendProgram)
#include "TestSendProgram.moc"
