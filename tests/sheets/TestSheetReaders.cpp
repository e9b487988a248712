// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoundedChild.h"
#include "RecipientTable.h"
#include "SheetFile.h"
#include "SheetLimits.h"
#include "SheetValue.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include <quazip.h>
#include <quazipfile.h>

using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;
using Members = QList<std::pair<QString, QByteArray>>;

namespace {

QByteArray zipOf(const Members &members)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &[name, content] : members) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || file.write(content) != content.size())
            return {};
        file.close();
    }
    zip.close();
    return bytes;
}

// The workbook and its relations, for a sheet xl/worksheets/sheet1.xml named "Лист1".
Members xlsxFrame()
{
    const QByteArray workbook
        = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
          "<sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>";
    const QByteArray relations
        = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId7\" Target=\"worksheets/sheet1.xml\" Type=\"x\"/></Relationships>";
    return { { u"xl/workbook.xml"_s, workbook }, { u"xl/_rels/workbook.xml.rels"_s, relations } };
}

// A workbook of one sheet "Лист1" with these cells (the inside of
// <sheetData>), shared strings and cell formats.
QByteArray xlsxOf(const QByteArray &sheetData, const QByteArray &sharedStrings = {},
    const QByteArray &cellFormats = "<xf numFmtId=\"0\"/>", const QByteArray &merges = {})
{
    Members members = xlsxFrame();
    members.append({ u"xl/worksheets/sheet1.xml"_s,
        "<worksheet><sheetData>" + sheetData + "</sheetData>"
            + (merges.isEmpty() ? QByteArray() : "<mergeCells>" + merges + "</mergeCells>")
            + "</worksheet>" });
    const QByteArray styles = "<styleSheet><numFmts><numFmt numFmtId=\"170\" formatCode=\"0.00\"/>"
                              "<numFmt numFmtId=\"171\" formatCode=\"[$-419]d\\ mmmm\\ yyyy;@\"/></numFmts>"
                              "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>"
        + cellFormats + "</cellXfs></styleSheet>";
    members.append({ u"xl/styles.xml"_s, styles });
    if (!sharedStrings.isEmpty())
        members.append({ u"xl/sharedStrings.xml"_s, "<sst>" + sharedStrings + "</sst>" });
    return zipOf(members);
}

QByteArray odsOf(const QByteArray &tables)
{
    const QByteArray content
        = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        + tables + "</office:spreadsheet></office:body></office:document-content>";
    return zipOf({ { u"mimetype"_s, "application/vnd.oasis.opendocument.spreadsheet" },
        { u"content.xml"_s, content } });
}

// A workbook of one sheet whose XML is head, then chunk count times, then
// tail; written piece by piece, so that a sheet of hundreds of megabytes
// is packed without being held.
QByteArray xlsxRepeating(const QByteArray &head, const QByteArray &chunk, int count, const QByteArray &tail)
{
    QByteArray bytes = zipOf(xlsxFrame());
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdAdd))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(u"xl/worksheets/sheet1.xml"_s)))
        return {};
    QByteArray block;
    for (int i = 0; i < 4096; ++i)
        block += chunk;
    file.write(head);
    for (int written = 0; written < count; written += 4096)
        file.write(count - written >= 4096 ? block : block.left(chunk.size() * (count - written)));
    file.write(tail);
    file.close();
    zip.close();
    return bytes;
}

QByteArray fixture(const QString &name)
{
    QFile file(QFINDTESTDATA(u"data/"_s + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The .xlsx and .ods readers and the refusal of other binary files, on
// workbooks written by LibreOffice and openpyxl and on small hand-made ones.
class TestSheetReaders : public QObject
{
    Q_OBJECT

private slots:
    void numbersAsTheSheetShowsThem_data();
    void numbersAsTheSheetShowsThem();
    void readsSavedWorkbooks_data();
    void readsSavedWorkbooks();
    void readsOtherSheetByName_data();
    void readsOtherSheetByName();
    void xlsxCells_data();
    void xlsxCells();
    void odsCells_data();
    void odsCells();
    void tellsKindByContent_data();
    void tellsKindByContent();
    void refusesBeforeImporting_data();
    void refusesBeforeImporting();
    void damagedWorkbookSaysSo();
    void hostileWorkbooksBoundedBeforeExpanded_data();
    void hostileWorkbooksBoundedBeforeExpanded();
};

void TestSheetReaders::numbersAsTheSheetShowsThem_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("phone number") << 79161234567.0 << -1 << u"79161234567"_s;
    QTest::newRow("a billion, no exponent") << 1e9 << -1 << u"1000000000"_s;
    QTest::newRow("binary fraction noise") << 0.1 + 0.2 << -1 << u"0,3"_s;
    QTest::newRow("small fraction") << 0.00015 << -1 << u"0,00015"_s;
    QTest::newRow("negative") << -1500.25 << -1 << u"-1500,25"_s;
    QTest::newRow("fixed decimals") << 12.5 << 2 << u"12,50"_s;
    QTest::newRow("fixed, rounded") << 2.675 << 0 << u"3"_s;
    QTest::newRow("negative zero") << -0.0 << -1 << u"0"_s;
}

void TestSheetReaders::numbersAsTheSheetShowsThem()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(SheetValue::number(value, decimals), text);
}

void TestSheetReaders::readsSavedWorkbooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("openpyxl .xlsx (inline strings)") << u"people-openpyxl.xlsx"_s;
    QTest::newRow("LibreOffice .xlsx (shared strings)") << u"people-libreoffice.xlsx"_s;
    QTest::newRow("LibreOffice .ods") << u"people-libreoffice.ods"_s;
}

// The first sheet: a merged title above the header is no row, the empty
// row is left out, numbers and dates read as the sheet shows them.
void TestSheetReaders::readsSavedWorkbooks()
{
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file);
    QVERIFY(!bytes.isEmpty());
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(bytes, QString(), &rows, &error), qPrintable(error));
    const Rows expected {
        { u"ФИО"_s, u"Email"_s, u"Телефон"_s, u"Дата рождения"_s, u"Сумма"_s },
        { u"Иван Петров"_s, u"ivan@example.ru"_s, u"79161234567"_s, u"15.03.1985"_s, u"1500,5"_s },
        { u"Ольга Сергеевна"_s, u"olga@example.com"_s, u"1000000000"_s, u"01.12.1990"_s, u"0,3"_s },
        { u"Пётр"_s, u"petr@example.org"_s, QString(), QString(), u"7"_s },
    };
    QCOMPARE(rows, expected);

    // The same column detection as for CSV, on the real file path.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"адресаты"_s);
    QFile copy(path);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
    copy.close();
    RecipientTable table;
    QVERIFY2(RecipientTable::readFile(path, &table, &error), qPrintable(error));
    QCOMPARE(table.entries(),
        QStringList({ u"ivan@example.ru[Иван Петров]"_s, u"olga@example.com[Ольга Сергеевна]"_s,
            u"petr@example.org[Пётр]"_s }));
    QCOMPARE(table.fields().at(0).value(u"Телефон"_s), u"79161234567"_s);
    QCOMPARE(table.fields().at(1).value(u"Дата рождения"_s), u"01.12.1990"_s);
}

void TestSheetReaders::readsOtherSheetByName_data()
{
    readsSavedWorkbooks_data();
}

void TestSheetReaders::readsOtherSheetByName()
{
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(bytes, u"архив"_s, &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { u"Адрес"_s, u"Имя"_s }, { u"old@example.net"_s, u"Старый адресат"_s } }));

    QVERIFY(!SheetFile::readRows(bytes, u"Лист9"_s, &rows, &error));
    QVERIFY2(error.contains(u"«Лист9»"_s) && error.contains(u"«Адресаты», «Архив»"_s), qPrintable(error));
}

void TestSheetReaders::xlsxCells_data()
{
    QTest::addColumn<QByteArray>("sheetData");
    QTest::addColumn<QByteArray>("merges");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("shared strings: runs joined, phonetic hints left out")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                      "<c r=\"C1\" t=\"s\"><v>2</v></c></row>")
        << QByteArray() << Rows { { u"Имя"_s, u"Иван "_s, u"a\rb"_s } };
    QTest::newRow("gaps between cells and rows")
        << QByteArray("<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
                      "<row r=\"5\"><c r=\"A5\" t=\"str\"><f>B5</f><v>y</v></c></row>")
        << QByteArray() << Rows { { QString(), QString(), u"x"_s }, { u"y"_s } };
    QTest::newRow("cells without references follow each other")
        << QByteArray(
               "<row><c t=\"inlineStr\"><is><t>a</t></is></c><c><v>2</v></c></row><row><c><v>3</v></c></row>")
        << QByteArray() << Rows { { u"a"_s, u"2"_s }, { u"3"_s } };
    QTest::newRow("numbers, booleans, errors, ISO dates")
        << QByteArray(
               "<row r=\"1\"><c r=\"A1\"><v>0.30000000000000004</v></c><c r=\"B1\"><v>7.9161234567E10</v></c>"
               "<c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
               "<c r=\"E1\" t=\"d\"><v>2024-02-29T00:00:00</v></c></row>")
        << QByteArray() << Rows { { u"0,3"_s, u"79161234567"_s, u"ИСТИНА"_s, u"#N/A"_s, u"29.02.2024"_s } };
    QTest::newRow("cell formats: date, fixed, percent, custom date, time")
        << QByteArray(
               "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45351.75</v></c><c r=\"B1\" s=\"2\"><v>12.5</v></c>"
               "<c r=\"C1\" s=\"3\"><v>0.125</v></c><c r=\"D1\" s=\"4\"><v>45292</v></c>"
               "<c r=\"E1\" s=\"5\"><v>0.5</v></c></row>")
        << QByteArray() << Rows { { u"29.02.2024"_s, u"12,50"_s, u"13%"_s, u"01.01.2024"_s, u"12:00"_s } };
    QTest::newRow("merged header spread over its columns, rows merged down")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Адрес</t></is></c>"
                      "<c r=\"B1\" t=\"inlineStr\"><is><t>Имя</t></is></c></row>"
                      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a@b.ru</t></is></c>"
                      "<c r=\"C2\" t=\"inlineStr\"><is><t>Тверь</t></is></c></row>"
                      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>c@d.ru</t></is></c></row>")
        << QByteArray("<mergeCell ref=\"B1:C1\"/><mergeCell ref=\"C2:C3\"/>")
        << Rows { { u"Адрес"_s, u"Имя"_s, u"Имя"_s }, { u"a@b.ru"_s, QString(), u"Тверь"_s },
               { u"c@d.ru"_s, QString(), u"Тверь"_s } };
}

void TestSheetReaders::xlsxCells()
{
    QFETCH(QByteArray, sheetData);
    QFETCH(QByteArray, merges);
    QFETCH(Rows, rows);
    const QByteArray strings = "<si><t>Имя</t></si><si><r><t>Ива</t></r><r><t xml:space=\"preserve\">н </t>"
                               "</r><rPh><t>イワン</t></rPh></si><si><t>a_x000D_b</t></si>";
    const QByteArray formats = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"170\"/>"
                               "<xf numFmtId=\"9\"/><xf numFmtId=\"171\"/><xf numFmtId=\"20\"/>";
    Rows read;
    QString error;
    QVERIFY2(SheetFile::readRows(xlsxOf(sheetData, strings, formats, merges), QString(), &read, &error),
        qPrintable(error));
    QCOMPARE(read, rows);
}

void TestSheetReaders::odsCells_data()
{
    QTest::addColumn<QByteArray>("tables");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("typed values; spaces, tabs and paragraphs; notes left out") << QByteArray(
        "<table:table table:name=\"Лист1\"><table:table-row>"
        "<table:table-cell office:value-type=\"float\" "
        "office:value=\"79161234567\"><text:p>7,92E+10</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"date\" "
        "office:date-value=\"2024-02-29T10:00:00\"><text:p>02/29/24</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.5\"/>"
        "<table:table-cell "
        "office:value-type=\"string\"><office:annotation><text:p>заметка</text:p></office:annotation>"
        "<text:p>a<text:s "
        "text:c=\"2\"/>b<text:tab/>c</text:p><text:p><text:span>d</text:span></text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
        "</table:table-row></table:table>")
                                                                               << Rows { { u"79161234567"_s,
                                                                                      u"29.02.2024"_s,
                                                                                      u"50%"_s,
                                                                                      u"a  b\tc\nd"_s,
                                                                                      u"ЛОЖЬ"_s } };
    QTest::newRow("repeats: a million empty rows and columns cost nothing, filled ones repeat")
        << QByteArray("<table:table table:name=\"Лист1\">"
                      "<table:table-row><table:table-cell "
                      "table:number-columns-repeated=\"2\"><text:p>x</text:p></table:table-cell>"
                      "<table:table-cell "
                      "table:number-columns-repeated=\"16380\"/><table:table-cell><text:p>end</text:p></"
                      "table:table-cell></table:table-row>"
                      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
                      "table:number-columns-repeated=\"16384\"/></table:table-row>"
                      "<table:table-row "
                      "table:number-rows-repeated=\"2\"><table:table-cell><text:p>y</text:p></"
                      "table:table-cell></table:table-row>"
                      "</table:table>")
        << [] {
               QStringList first(16383);
               first[0] = first[1] = u"x"_s;
               first[16382] = u"end"_s;
               return Rows { first, { u"y"_s }, { u"y"_s } };
           }();
    QTest::newRow("merged cells spread, the first sheet only")
        << QByteArray(
               "<table:table table:name=\"Лист1\"><table:table-header-rows><table:table-row>"
               "<table:table-cell table:number-columns-spanned=\"2\"><text:p>ФИО</text:p></table:table-cell>"
               "<table:covered-table-cell/><table:table-cell><text:p>Адрес</text:p></table:table-cell>"
               "</table:table-row></table:table-header-rows><table:table-row>"
               "<table:table-cell><text:p>Иван</text:p></table:table-cell><table:table-cell><text:p>Петров</"
               "text:p></table:table-cell>"
               "<table:table-cell><text:p>i@p.ru</text:p></table:table-cell></table:table-row></table:table>"
               "<table:table table:name=\"Лист2\"><table:table-row><table:table-cell><text:p>нет</text:p>"
               "</table:table-cell></table:table-row></table:table>")
        << Rows { { u"ФИО"_s, u"ФИО"_s, u"Адрес"_s }, { u"Иван"_s, u"Петров"_s, u"i@p.ru"_s } };
}

void TestSheetReaders::odsCells()
{
    QFETCH(QByteArray, tables);
    QFETCH(Rows, rows);
    Rows read;
    QString error;
    QVERIFY2(SheetFile::readRows(odsOf(tables), QString(), &read, &error), qPrintable(error));
    QCOMPARE(read, rows);
}

void TestSheetReaders::tellsKindByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SheetFile::Kind>("kind");
    QTest::newRow("CSV") << u"Email;Имя\na@b.ru;Иван\n"_s.toUtf8() << SheetFile::Kind::Text;
    QTest::newRow("UTF-16 text") << QByteArray("\xFF\xFE"
                                               "E\0m\0a\0i\0l\0",
        12) << SheetFile::Kind::Text;
    QTest::newRow("empty") << QByteArray() << SheetFile::Kind::Text;
    QTest::newRow("xlsx") << fixture(u"people-openpyxl.xlsx"_s) << SheetFile::Kind::OfficeOpenXml;
    QTest::newRow("ods") << fixture(u"people-libreoffice.ods"_s) << SheetFile::Kind::OpenDocument;
    QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12)
                         << SheetFile::Kind::LegacyWorkbook;
    QTest::newRow("zip, no sheet") << zipOf({ { u"word/document.xml"_s, "<w/>" } })
                                   << SheetFile::Kind::OtherBinary;
    QTest::newRow("text document .odt")
        << zipOf({ { u"mimetype"_s, "application/vnd.oasis.opendocument.text" } })
        << SheetFile::Kind::OtherBinary;
    QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") << SheetFile::Kind::OtherBinary;
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) << SheetFile::Kind::OtherBinary;
    QTest::newRow("control bytes") << QByteArray("ab\x01\x02\x03\x04\x05\x06")
                                   << SheetFile::Kind::OtherBinary;
}

void TestSheetReaders::tellsKindByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SheetFile::Kind, kind);
    QCOMPARE(SheetFile::detect(bytes), kind);
}

void TestSheetReaders::refusesBeforeImporting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hint");
    QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12)
                         << u"Сохраните таблицу в формате .xlsx, .ods или .csv"_s;
    QTest::newRow("picture") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) << u".xlsx, .ods, .csv"_s;
    QTest::newRow("zip, no sheet") << zipOf({ { u"PK.txt"_s, "a@b.ru" } }) << u".xlsx, .ods, .csv"_s;
}

void TestSheetReaders::refusesBeforeImporting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hint);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"people.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    RecipientTable table;
    QString error;
    QVERIFY(!RecipientTable::readFile(path, &table, &error));
    QVERIFY2(error.contains(hint) && error.contains(path), qPrintable(error));
    QVERIFY(table.entries().isEmpty());
}

void TestSheetReaders::damagedWorkbookSaysSo()
{
    // A workbook whose sheet is missing, and one with broken XML.
    QByteArray bytes = xlsxOf("<row><c><v>1</v></c></row>");
    Rows rows;
    QString error;
    const QByteArray noSheet = zipOf({ { u"xl/workbook.xml"_s,
                                           "<workbook><sheets><sheet name=\"A\" r:id=\"r1\" "
                                           "xmlns:r=\"urn:r\"/></sheets></workbook>" },
        { u"xl/_rels/workbook.xml.rels"_s,
            "<Relationships><Relationship Id=\"r1\" Target=\"none.xml\"/></Relationships>" } });
    QVERIFY(!SheetFile::readRows(noSheet, QString(), &rows, &error));
    QVERIFY2(error.contains(u".xlsx повреждён"_s), qPrintable(error));
    const QByteArray broken = xlsxOf("<row><c><v>1</v></row>");
    QVERIFY(!SheetFile::readRows(broken, QString(), &rows, &error));
    QVERIFY2(error.contains(u".xlsx повреждён"_s), qPrintable(error));
    QVERIFY(SheetFile::readRows(bytes, QString(), &rows, &error));
}

void TestSheetReaders::hostileWorkbooksBoundedBeforeExpanded_data()
{
    QTest::addColumn<QByteArray>("workbook");
    QTest::addColumn<int>("rowCount"); // -1: refused as too large
    const QByteArray billionSpaces = "<table:table table:name=\"Лист1\"><table:table-row><table:table-cell>"
                                     "<text:p>a<text:s text:c=\"1000000000\"/></text:p></table:table-cell>"
                                     "</table:table-row></table:table>";
    QTest::newRow(".ods: a cell of a billion spaces") << odsOf(billionSpaces) << -1;
    QByteArray cells;
    for (int i = 0; i < 20; ++i)
        cells += "<table:table-cell><text:p><text:s text:c=\"100000000\"/></text:p></table:table-cell>";
    QTest::newRow(".ods: 20 cells of 10^8 spaces") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row>" + cells + "</table:table-row></table:table>")
                                                   << -1;
    QByteArray manyCells;
    for (int i = 0; i < 100; ++i)
        manyCells += "<table:table-cell><text:p><text:s text:c=\"8000000\"/></text:p></table:table-cell>";
    QTest::newRow(".ods: 100 cells of 8 million spaces, each within the limit") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row>" + manyCells
        + "</table:table-row></table:table>") << -1;
    QTest::newRow(".ods: a filled row repeated over the whole sheet") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row table:number-rows-repeated=\"1048576\">"
        "<table:table-cell table:number-columns-repeated=\"16384\"><text:p>x</text:p>"
        "</table:table-cell></table:table-row></table:table>") << -1;
    QTest::newRow(".ods: counts past any integer") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row table:number-rows-repeated=\"99999999999\">"
        "<table:table-cell table:number-columns-repeated=\"99999999999\" "
        "table:number-columns-spanned=\"2147483647\" table:number-rows-spanned=\"2147483647\">"
        "<text:p>x</text:p></table:table-cell></table:table-row></table:table>")
                                                   << -1;
    // As LibreOffice saves a sheet: empty rows and cells repeated to its end.
    QTest::newRow(".ods: empty rows and cells repeated to the end are read") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row><table:table-cell><text:p>Email</text:p>"
        "</table:table-cell><table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell><text:p>a@b.ru</text:p>"
        "</table:table-cell><table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048571\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>")
                                                                             << 4;
    QTest::newRow(".xlsx: a sheet unpacking to 250 MB") << xlsxRepeating("<worksheet><sheetData>",
        "<row><c><v>1</v></c></row>", 250 * 1024 * 1024 / 26, "</sheetData></worksheet>")
                                                        << -1;
    // 1000 rows as wide as the sheet, and one range merged over all of them.
    QTest::newRow(".xlsx: a merged range over 16 million cells") << xlsxRepeating("<worksheet><sheetData>",
        "<row><c><v>1</v></c><c r=\"XFD1\" t=\"b\"><v>1</v></c></row>", 1000,
        "</sheetData><mergeCells><mergeCell ref=\"A1:XFD1000\"/></mergeCells></worksheet>")
                                                                 << -1;
}

// Each of these once took gigabytes (or ended in bad_alloc): now it is
// refused, with what to do, or read, before anything is spread out.
void TestSheetReaders::hostileWorkbooksBoundedBeforeExpanded()
{
    QFETCH(QByteArray, workbook);
    QFETCH(int, rowCount);
    QVERIFY(!workbook.isEmpty());
    const BoundedChild::Outcome outcome = BoundedChild::run(768 * 1024 * 1024, [&] {
        Rows rows;
        QString error;
        const bool read = SheetFile::readRows(workbook, QString(), &rows, &error);
        if (rowCount < 0)
            return !read && error == SheetLimits::tooLarge();
        return read && rows.size() == rowCount;
    });
    QCOMPARE(outcome, BoundedChild::Passed);
}

QTEST_GUILESS_MAIN(TestSheetReaders)
#include "TestSheetReaders.moc"
