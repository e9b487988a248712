// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientTable.h"
#include "Windows1251.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestRecipientTable : public QObject
{
    Q_OBJECT

private slots:
    void importsTables_data();
    void importsTables();
    void refusesTables_data();
    void refusesTables();
    void missingFileSaysWhichFile();
    void rowsWithoutAnAddressAreNamed_data();
    void rowsWithoutAnAddressAreNamed();
};

// Rows with no valid address are left out, named by their spreadsheet row
// numbers: the header is row 1, and a row of empty cells still counts.
void TestRecipientTable::rowsWithoutAnAddressAreNamed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("skipped");
    QTest::newRow("header")
        << u"Email;Имя\na@example.ru;А\n;Без адреса\n;;\nнет;Б\nb@example.ru;В\n"_s.toUtf8()
        << QStringList { u"a@example.ru[А]"_s, u"b@example.ru[В]"_s } << QList<int> { 3, 5 };
    QTest::newRow("no header")
        << u"a@example.ru;1\nне адрес;2\n\"b@example.ru\";\"3\n3\"\n@;4\nc@example.ru;5\n"_s.toUtf8()
        << QStringList { u"a@example.ru"_s, u"b@example.ru"_s, u"c@example.ru"_s } << QList<int> { 2, 4 };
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
    QCOMPARE(table.fields().size(), entries.size());
    QCOMPARE(table.skippedRows(), skipped);
}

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

    QTest::newRow("utf-8 with mark, comma, quoted delimiters and line breaks")
        << QByteArray("\xEF\xBB\xBF"
               + u"e-mail,ФИО,Заметка\r\n"
                 u"ivan@example.ru,\"Петров, Иван\",\"звонить; после 18\r\n\"\"срочно\"\"\"\r\n"
                 u"petr@example.ru,\"Сидоров\nПётр\",\r\n"_s.toUtf8())
        << u"UTF-8"_s << QStringList { u"e-mail"_s, u"ФИО"_s, u"Заметка"_s }
        << QStringList { u"ivan@example.ru[Петров, Иван]"_s, u"petr@example.ru[Сидоров Пётр]"_s } << 0
        << u"Заметка"_s << u"звонить; после 18\r\n\"срочно\""_s;

    QTest::newRow("utf-8 without mark, tab-separated")
        << u"Name\t E-Mail \tCity\nИван\tivan@example.ru\tМосква\n"_s.toUtf8() << u"UTF-8"_s
        << QStringList { u"Name"_s, u"E-Mail"_s, u"City"_s } << QStringList { u"ivan@example.ru[Иван]"_s }
        << 0 << u"City"_s << u"Москва"_s;

    // What a spreadsheet program saves as "Unicode text".
    const QString unicodeText = u"Почта\tИмя\r\nivan@example.ru\tИван\r\n"_s;
    QStringEncoder toUtf16(QStringEncoder::Utf16LE);
    QTest::newRow("utf-16 with mark")
        << QByteArray("\xFF\xFE" + QByteArray(toUtf16.encode(unicodeText))) << u"UTF-16LE"_s
        << QStringList { u"Почта"_s, u"Имя"_s } << QStringList { u"ivan@example.ru[Иван]"_s } << 0 << u"Имя"_s
        << u"Иван"_s;

    QTest::newRow("address column found by its values")
        << u"Клиент;Контакт;Телефон\nИван;ivan@example.ru;123\nПётр;нет;456\nОля;olga@example.com;789\n"_s
               .toUtf8()
        << u"UTF-8"_s << QStringList { u"Клиент"_s, u"Контакт"_s, u"Телефон"_s }
        << QStringList { u"ivan@example.ru"_s, u"olga@example.com"_s } << 1 << u"Клиент"_s << u"Оля"_s;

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
    QTest::newRow("addresses a minority")
        << u"Контакт\nivan@example.ru\nнет\nпозже\n"_s.toUtf8() << u"email"_s;
    QTest::newRow("empty file") << QByteArray("\xEF\xBB\xBF\r\n") << u"Выберите файл"_s;
}

void TestRecipientTable::refusesTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hint);
    RecipientTable table;
    QString error;
    QVERIFY(!RecipientTable::parse(bytes, &table, &error));
    QVERIFY2(error.contains(hint), qPrintable(error));
}

void TestRecipientTable::missingFileSaysWhichFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"адреса.csv"_s);
    RecipientTable table;
    QString error;
    QVERIFY(!RecipientTable::readFile(path, &table, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestRecipientTable)
#include "TestRecipientTable.moc"
