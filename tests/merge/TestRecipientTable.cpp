// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientTable.h"
#include "Windows1251.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Feeds raw bytes to the table parser and checks what it makes of them: the encoding, columns,
// recipient entries and fields of a good table, or the line and reason for a refused one. The data
// functions supply named rows of bytes and expected results, and the function of the same name
// without _data runs once per row. The remaining cases cover values beyond the header, repeated
// mailboxes and a file that cannot be opened. Line numbers count physical lines from 1, header,
// blank lines and line breaks inside quotes included.
class TestRecipientTable : public QObject
{
    Q_OBJECT

private slots:
    void importsTables_data();
    void importsTables();
    void refusesTables_data();
    void refusesTables();
    void missingFileSaysWhichFile();
    void trailingEmptyValuesAreNoExtraValues();
    void repeatedAddressesAreNamedWithTheirLines();
    void rowsWithoutAnAddressAreNamed_data();
    void rowsWithoutAnAddressAreNamed();
};

void TestRecipientTable::importsTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("entries");
    // One field to look at: its row among the entries, column and value.
    QTest::addColumn<int>("fieldRow");
    QTest::addColumn<QString>("fieldColumn");
    QTest::addColumn<QString>("fieldValue");

    // As an older spreadsheet program saves it: the Windows code page, no
    // byte-order mark, ";" between values, a row without an address.
    QTest::newRow("windows-1251, semicolon")
        << Windows1251::encode(u"Email;Имя;Город\r\n"
                               u"ivan@example.ru;Иван Петров;Москва\r\n"
                               u";Без адреса;Тверь\r\n"
                               u"olga@example.com;Ольга Сергеевна;Санкт-Петербург\r\n")
        << u"windows-1251"_s << QStringList { u"Email"_s, u"Имя"_s, u"Город"_s }
        << QStringList { u"ivan@example.ru[Иван Петров]"_s, u"olga@example.com[Ольга Сергеевна]"_s } << 1
        << u"Город"_s << u"Санкт-Петербург"_s;

    // Inside quotes a delimiter or line break belongs to the value and a doubled quote stands for
    // one. The note keeps its line break, but the one in the second name becomes a space in the
    // entry, giving "Сидоров Пётр".
    QTest::newRow("utf-8 with mark, comma, quoted delimiters and line breaks")
        << QByteArray("\xEF\xBB\xBF"
               + u"e-mail,ФИО,Заметка\r\n"
                 u"ivan@example.ru,\"Петров, Иван\",\"звонить; после 18\r\n\"\"срочно\"\"\"\r\n"
                 u"petr@example.ru,\"Сидоров\nПётр\",\r\n"_s.toUtf8())
        << u"UTF-8"_s << QStringList { u"e-mail"_s, u"ФИО"_s, u"Заметка"_s }
        << QStringList { u"ivan@example.ru[Петров, Иван]"_s, u"petr@example.ru[Сидоров Пётр]"_s } << 0
        << u"Заметка"_s << u"звонить; после 18\r\n\"срочно\""_s;

    // Spaces around a column name are trimmed, so " E-Mail " is still found as the address column,
    // though it is not the first.
    QTest::newRow("utf-8 without mark, tab-separated")
        << u"Name\t E-Mail \tCity\nИван\tivan@example.ru\tМосква\n"_s.toUtf8() << u"UTF-8"_s
        << QStringList { u"Name"_s, u"E-Mail"_s, u"City"_s } << QStringList { u"ivan@example.ru[Иван]"_s }
        << 0 << u"City"_s << u"Москва"_s;

    // What a spreadsheet program saves as "Unicode text".
    const QString unicodeText = u"Почта\tИмя\r\nivan@example.ru\tИван\r\n"_s;
    // The encoder writes no byte-order mark by default, so the row puts FF FE in front itself.
    QStringEncoder toUtf16(QStringEncoder::Utf16LE);
    QTest::newRow("utf-16 with mark")
        << QByteArray("\xFF\xFE" + QByteArray(toUtf16.encode(unicodeText))) << u"UTF-16LE"_s
        << QStringList { u"Почта"_s, u"Имя"_s } << QStringList { u"ivan@example.ru[Иван]"_s } << 0 << u"Имя"_s
        << u"Иван"_s;

    // No column name points to addresses, but two of the three values under "Контакт" are
    // addresses, so that column is taken. The row with "нет" is left out, which makes Оля entry 1.
    // "Клиент" is not recognised as a name column, so the entries carry no name in brackets.
    QTest::newRow("address column found by its values")
        << u"Клиент;Контакт;Телефон\nИван;ivan@example.ru;123\nПётр;нет;456\nОля;olga@example.com;789\n"_s
               .toUtf8()
        << u"UTF-8"_s << QStringList { u"Клиент"_s, u"Контакт"_s, u"Телефон"_s }
        << QStringList { u"ivan@example.ru"_s, u"olga@example.com"_s } << 1 << u"Клиент"_s << u"Оля"_s;

    // An address in the first row means there is no header: the row is imported as data, and the
    // columns get numbered names.
    QTest::newRow("no header row") << u"ivan@example.ru;Москва\npetr@example.ru;Тверь\n"_s.toUtf8()
                                   << u"UTF-8"_s << QStringList { u"Столбец 1"_s, u"Столбец 2"_s }
                                   << QStringList { u"ivan@example.ru"_s, u"petr@example.ru"_s } << 1
                                   << u"Столбец 2"_s << u"Тверь"_s;
}

void TestRecipientTable::importsTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, entries);
    QFETCH(int, fieldRow);
    QFETCH(QString, fieldColumn);
    QFETCH(QString, fieldValue);

    RecipientTable table;
    QString error;
    QVERIFY2(RecipientTable::parse(bytes, &table, &error), qPrintable(error));
    QCOMPARE(table.encoding(), encoding);
    QCOMPARE(table.columns(), columns);
    QCOMPARE(table.entries(), entries);
    const QList<QMap<QString, QString>> fields = table.fields();
    // Must come before the indexing below: a failed comparison leaves the function, so fieldRow is
    // not used on a list that is too short.
    QCOMPARE(fields.size(), entries.size());
    QCOMPARE(fields[fieldRow].value(fieldColumn), fieldValue);
    // Every column travels with the entry, the address column included.
    QCOMPARE(fields[fieldRow].size(), columns.size());
}

void TestRecipientTable::refusesTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hint");
    QTest::newRow("no address column") << u"Имя;Город\nИван;Москва\nПётр;Тверь\n"_s.toUtf8() << u"email"_s;
    // One address among three values is too few to take the column for the address column.
    QTest::newRow("addresses a minority")
        << u"Контакт\nivan@example.ru\nнет\nпозже\n"_s.toUtf8() << u"email"_s;
    // A mark and a line break hold no rows, which gives a message of its own instead of the one
    // about the address column.
    QTest::newRow("empty file") << QByteArray("\xEF\xBB\xBF\r\n") << u"Выберите файл"_s;

    // Read as written or not at all: each says the line and what is wrong.
    QTest::newRow("quote never closed")
        << u"email;Имя\nivan@example.ru;\"Иван\npetr@example.ru;Пётр\nolga@example.ru;Ольга\n"_s.toUtf8()
        << u"Строка 2: кавычка не закрыта"_s;
    QTest::newRow("quote closed only by another value's quote")
        << u"email;Имя\r\nivan@example.ru;\"Иван\r\npetr@example.ru;Пётр\r\nolga@example.ru;\"Ольга\"\r\n"_s
               .toUtf8()
        << u"Строка 2: кавычка не закрыта"_s;
    QTest::newRow("quote open on the last line")
        << u"email;Имя\nivan@example.ru;Иван\npetr@example.ru;\"Пётр"_s.toUtf8()
        << u"Строка 3: кавычка не закрыта"_s;
    QTest::newRow("blank lines still counted")
        << u"email;Имя\n\n\nivan@example.ru;\"Иван\npetr@example.ru;Пётр\n"_s.toUtf8()
        << u"Строка 4: кавычка не закрыта"_s;
    QTest::newRow("lines ending in a lone CR")
        << u"email;Имя\rivan@example.ru;Иван\r\r\rpetr@example.ru;\"Пётр\rolga@example.ru;Ольга\r"_s.toUtf8()
        << u"Строка 5: кавычка не закрыта"_s;
    QTest::newRow("stray quote inside an unquoted value")
        << u"email;Имя\nivan@example.ru;Иван\npetr@example.ru;Пётр \"Петя\" Сидоров\n"_s.toUtf8()
        << u"Строка 3: кавычка внутри значения"_s;
    QTest::newRow("more values than the header")
        << u"email;Имя\nivan@example.ru;Иван;Москва\n"_s.toUtf8() << u"Строка 2: значений больше"_s;
    QTest::newRow("more values than the header after a quoted line break")
        << u"email;Имя\nivan@example.ru;\"Иван\nИванович\"\npetr@example.ru;Пётр;Тверь\n"_s.toUtf8()
        << u"Строка 4: значений больше"_s;
    // D1 opens a two-byte sequence that the line break cuts short. The table is refused for its
    // bytes and not reread in the Windows code page, where D1 would be a valid letter.
    QTest::newRow("broken UTF-8 sequence")
        << QByteArray(u"email;Имя\nivan@example.ru;Иван\npetr@example.ru;Пё"_s.toUtf8() + "\xD1" + "\n")
        << u"Строка 3: байты"_s;
    QTest::newRow("broken UTF-8 after a byte-order mark")
        << QByteArray("\xEF\xBB\xBF" + u"email;Имя\n"_s.toUtf8() + "ivan@example.ru;\xFF\n")
        << u"Строка 2: байты"_s;
    QStringEncoder toUtf16(QStringEncoder::Utf16LE);
    QTest::newRow("UTF-16 cut in the middle of a character")
        << QByteArray("\xFF\xFE" + QByteArray(toUtf16.encode(u"email\r\nivan@example.ru\r\n"_s)) + "\x41")
        << u"Строка 3: байты"_s;
    // The length is given because a QByteArray made from a plain literal would end at the NUL. 33
    // counts every byte up to and including the last line break.
    QTest::newRow("NUL byte") << QByteArray("email;name\nivan@example.ru;Iv\0an\n", 33)
                              << u"Строка 2: непечатаемый знак (код U+0000)"_s;
    // Byte 98 has no character in windows-1251, so it is appended after encoding; the message
    // shows it as U+0098.
    QTest::newRow("windows-1251 byte with no character")
        << QByteArray(Windows1251::encode(u"email;Имя\nivan@example.ru;Иван"_s) + "\x98\n")
        << u"Строка 2: непечатаемый знак (код U+0098)"_s;
}

void TestRecipientTable::refusesTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hint);
    // A table read before stays exactly as it was: nothing of a refused file is taken.
    RecipientTable table;
    // Fills the table first, so that the last check can tell an untouched table from one that was
    // emptied or partly overwritten.
    QVERIFY(RecipientTable::parse("email\nold@example.ru\n", &table));
    QString error;
    QVERIFY(!RecipientTable::parse(bytes, &table, &error));
    QVERIFY2(error.contains(hint), qPrintable(error));
    QCOMPARE(table.entries(), QStringList { u"old@example.ru"_s });
}

void TestRecipientTable::trailingEmptyValuesAreNoExtraValues()
{
    RecipientTable table;
    QString error;
    // The first row has four values and the second three, for two columns. The surplus is empty or
    // only a space, so it is dropped and not refused as too many values.
    QVERIFY2(RecipientTable::parse(
                 u"email;Имя\nivan@example.ru;Иван;;\npetr@example.ru;Пётр; \n"_s.toUtf8(), &table, &error),
        qPrintable(error));
    QCOMPARE(table.columns(), (QStringList { u"email"_s, u"Имя"_s }));
    QCOMPARE(table.entries(), (QStringList { u"ivan@example.ru[Иван]"_s, u"petr@example.ru[Пётр]"_s }));
}

void TestRecipientTable::repeatedAddressesAreNamedWithTheirLines()
{
    const QByteArray bytes = u"email;Имя\n"
                             u"ivan@почта.рф;Иван\n"
                             u"petr@example.ru;Пётр\n"
                             u"\n"
                             u"ivan@ПОЧТА.РФ;Иван снова\n"
                             u"ivan@xn--80a1acny.xn--p1ai;И ещё раз\n"
                             u"Petr@example.ru;Тот же ящик\n"
                             u"petr@EXAMPLE.ru;Пётр\n"_s.toUtf8();
    RecipientTable table;
    QString error;
    QVERIFY2(RecipientTable::parse(bytes, &table, &error), qPrintable(error));
    // Imported as written: the run sends each mailbox once.
    QCOMPARE(table.entries().size(), 6);
    QCOMPARE(table.lines(), (QList<int> { 2, 3, 5, 6, 7, 8 }));
    const QList<RecipientTable::Duplicate> &duplicates = table.duplicates();
    QCOMPARE(duplicates.size(), 4);
    QCOMPARE(duplicates[0].line, 5);
    QCOMPARE(duplicates[0].firstLine, 2);
    QCOMPARE(duplicates[1].line, 6);
    QCOMPARE(duplicates[1].firstLine, 2);
    // The local part's letter case does not make another mailbox either.
    QCOMPARE(duplicates[2].address, u"Petr@example.ru"_s);
    QCOMPARE(duplicates[2].line, 7);
    QCOMPARE(duplicates[2].firstLine, 3);
    QCOMPARE(duplicates[3].address, u"petr@EXAMPLE.ru"_s);
    QCOMPARE(duplicates[3].line, 8);
    QCOMPARE(duplicates[3].firstLine, 3);
    const QString notice = table.duplicateNotice();
    QVERIFY2(notice.contains(u"строка 5 — ivan@ПОЧТА.РФ (уже в строке 2)"_s), qPrintable(notice));
    QVERIFY2(notice.contains(u"строка 7 — Petr@example.ru (уже в строке 3)"_s), qPrintable(notice));
    QVERIFY2(notice.contains(u"строка 8 — petr@EXAMPLE.ru (уже в строке 3)"_s), qPrintable(notice));

    // Parsing into the same table again must replace the duplicates of the previous run, not add
    // to them.
    QVERIFY(RecipientTable::parse("email\na@example.ru\nb@example.ru\n", &table));
    QVERIFY(table.duplicates().isEmpty());
    QVERIFY(table.duplicateNotice().isEmpty());
}

void TestRecipientTable::missingFileSaysWhichFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Nothing creates this file, so opening it fails; the message must carry the full path,
    // Cyrillic name included.
    const QString path = dir.filePath(u"адреса.csv"_s);
    RecipientTable table;
    QString error;
    QVERIFY(!RecipientTable::readFile(path, &table, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

// Rows with no valid address are left out, named by the line they start on.
void TestRecipientTable::rowsWithoutAnAddressAreNamed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("skipped");
    QTest::newRow("header") << u"Email;Имя\na@example.ru;А\n;Без адреса\nнет;Б\nb@example.ru;В\n"_s.toUtf8()
                            << QStringList { u"a@example.ru[А]"_s, u"b@example.ru[В]"_s }
                            << QList<int> { 3, 4 };
    QTest::newRow("no header")
        << u"a@example.ru;1\nне адрес;2\n\"b@example.ru\";\"3\n3\"\n@;4\nc@example.ru;5\n"_s.toUtf8()
        << QStringList { u"a@example.ru"_s, u"b@example.ru"_s, u"c@example.ru"_s } << QList<int> { 2, 5 };
    QTest::newRow("all good") << u"Email\na@example.ru\n"_s.toUtf8() << QStringList { u"a@example.ru"_s }
                              << QList<int>();
}

void TestRecipientTable::rowsWithoutAnAddressAreNamed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, skipped);
    RecipientTable table;
    QString error;
    QVERIFY2(RecipientTable::parse(bytes, &table, &error), qPrintable(error));
    QCOMPARE(table.entries(), entries);
    // Skipped rows must leave no fields behind, or the fields would no longer line up with the
    // entries.
    QCOMPARE(table.fields().size(), entries.size());
    QCOMPARE(table.skippedRows(), skipped);
}

QTEST_GUILESS_MAIN(TestRecipientTable)
#include "TestRecipientTable.moc"
