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

// Packs the members into a zip held in memory, in the order given, and returns its bytes. A failed
// open or a short write gives an empty array instead of a half-made archive, so a test can tell a
// failed build by isEmpty().
QByteArray zipOf(const Members &members)
{
    // The order of these three matters: QuaZip works on the buffer and the buffer on the bytes.
    // Locals are destroyed in reverse, so the zip goes first and the storage it writes to goes
    // last.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &[name, content] : members) {
        QuaZipFile file(&zip);
        // Comparing the written count with the content's size turns a short write into a failure
        // here, where it is easy to place, and not later as a puzzling error from the reader.
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || file.write(content) != content.size())
            return {};
        // An archive has one entry open for writing at a time, so each entry is finished before
        // the next turn of the loop opens another.
        file.close();
    }
    // Closing writes the central directory, the list of entries at the end of a zip. Bytes
    // returned before this would hold the packed data but could not be opened as an archive.
    zip.close();
    return bytes;
}

// The workbook and its relations, for a sheet xl/worksheets/sheet1.xml named "Лист1".
Members xlsxFrame()
{
    // The sheet is tied to its part by r:id alone: rId7 here has to match the Id in the relations
    // below. It differs from sheetId, so a reader that built the id from the sheet's number 1
    // would find nothing.
    const QByteArray workbook
        = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
          "<sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>";
    // Targets are relative to the folder of the workbook part, so worksheets/sheet1.xml means
    // xl/worksheets/sheet1.xml. Members appended by the callers must use that full name.
    const QByteArray relations
        = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId7\" Target=\"worksheets/sheet1.xml\" Type=\"x\"/></Relationships>";
    // Only the frame is returned. Without a member xl/worksheets/sheet1.xml added by the caller,
    // the relation points to a part that does not exist.
    return { { u"xl/workbook.xml"_s, workbook }, { u"xl/_rels/workbook.xml.rels"_s, relations } };
}

// A workbook of one sheet "Лист1" with these cells (the inside of
// <sheetData>), shared strings and cell formats.
QByteArray xlsxOf(const QByteArray &sheetData, const QByteArray &sharedStrings = {},
    const QByteArray &cellFormats = "<xf numFmtId=\"0\"/>", const QByteArray &merges = {})
{
    Members members = xlsxFrame();
    // The arguments go into the XML as they are, which lets a test pass malformed cells on
    // purpose. The mergeCells element is written only when there are merges, after sheetData as
    // the format orders it.
    members.append({ u"xl/worksheets/sheet1.xml"_s,
        "<worksheet><sheetData>" + sheetData + "</sheetData>"
            + (merges.isEmpty() ? QByteArray() : "<mergeCells>" + merges + "</mergeCells>")
            + "</worksheet>" });
    // A cell's s attribute counts the xf elements of cellXfs from 0. The xf in cellStyleXfs is
    // there to be passed over: if a reader counted it too, each index would shift by one and s="0"
    // would become date format 14. Ids 170 and 171 are the custom formats that cellFormats may
    // refer to.
    const QByteArray styles = "<styleSheet><numFmts><numFmt numFmtId=\"170\" formatCode=\"0.00\"/>"
                              "<numFmt numFmtId=\"171\" formatCode=\"[$-419]d\\ mmmm\\ yyyy;@\"/></numFmts>"
                              "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>"
        + cellFormats + "</cellXfs></styleSheet>";
    members.append({ u"xl/styles.xml"_s, styles });
    // The strings part is left out altogether when there are none, so tests with inline strings or
    // plain numbers also cover a workbook that has no such part.
    if (!sharedStrings.isEmpty())
        members.append({ u"xl/sharedStrings.xml"_s, "<sst>" + sharedStrings + "</sst>" });
    return zipOf(members);
}

// A spreadsheet of these tables, with these automatic styles in content.xml
// and further members (styles.xml, the manifest).
QByteArray odsOf(const QByteArray &tables, const QByteArray &automaticStyles = {}, const Members &more = {})
{
    // The namespaces are bound on the root element, so the fragments in tables and automaticStyles
    // can use the prefixes without declaring them. Both fragments are inserted unescaped and must
    // be well formed unless a test wants broken XML.
    const QByteArray content
        = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
          "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
          "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
        + automaticStyles + "</office:automatic-styles><office:body><office:spreadsheet>" + tables
        + "</office:spreadsheet></office:body></office:document-content>";
    // The mimetype goes in first, where the OpenDocument package format expects it, and it names a
    // spreadsheet. The test for an .odt differs in just this text.
    Members members { { u"mimetype"_s, "application/vnd.oasis.opendocument.spreadsheet" },
        { u"content.xml"_s, content } };
    // Extra members are added as they come, and names are not checked for repeats. A caller should
    // not pass content.xml or mimetype again.
    members.append(more);
    return zipOf(members);
}

// A sheet "Лист1" of one cell A1 (its attributes) in the cell style ce1.
QByteArray odsCell(const QByteArray &numberStyle, const QByteArray &cellAttributes)
{
    // The paragraph's text matches none of the expected texts. A test built on this cell therefore
    // passes only when the reader formats the value attributes through ce1 and N1, and fails if it
    // copies the shown text.
    return odsOf("<table:table table:name=\"Лист1\"><table:table-row><table:table-cell "
                 "table:style-name=\"ce1\" "
            + cellAttributes
            + "><text:p>как показано</text:p></table:table-cell></table:table-row></table:table>",
        numberStyle
            + "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>");
}

// A workbook of one sheet "Лист1" whose cell A1 holds value in a cell
// format of this code.
QByteArray xlsxCell(const QString &code, const QByteArray &value, const QByteArray &type = {})
{
    Members members = xlsxFrame();
    // The cell has s="1", the second xf in the styles below, so its format is the custom one. The
    // t attribute is written only for a given type; without it the value is a number.
    members.append({ u"xl/worksheets/sheet1.xml"_s,
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\""
            + (type.isEmpty() ? QByteArray() : " t=\"" + type + "\"") + "><v>" + value
            + "</v></c></row></sheetData></worksheet>" });
    QString escaped = code.toHtmlEscaped();
    // Index 0 keeps the general format and index 1 points to id 164, which numFmts defines with
    // the code under test. Ids from 164 up are the ones Excel uses for custom codes, so no
    // built-in format can stand in for it.
    members.append({ u"xl/styles.xml"_s,
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"" + escaped.toUtf8()
            + "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>" });
    return zipOf(members);
}

// An OLE compound file whose directory (right after the header) lists these streams.
QByteArray compoundFileWith(const QStringList &streams)
{
    // These eight bytes are the signature of an OLE compound file. The length is passed along so
    // that exactly eight are taken.
    QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The header of such a file takes 512 bytes. All fields after the signature stay zero,
    // including the number of the first directory sector, and sector 0 begins right after the
    // header, which is where the entries go.
    bytes.resize(512, '\0');
    QStringList entries { u"Root Entry"_s };
    entries.append(streams);
    for (const QString &name : std::as_const(entries)) {
        // A directory entry is 128 bytes: the name in UTF-16LE from byte 0, the length of the name
        // at byte 64 and the kind of object at byte 66. Everything else stays zero.
        QByteArray entry(128, '\0');
        // Only the low byte of each character is stored and the high byte stays 0, which is right
        // for names in Latin letters. The name field holds 32 units with the closing zero, so a
        // name may have at most 31 characters.
        for (qsizetype i = 0; i < name.size(); ++i)
            entry[2 * i] = char(name[i].unicode());
        // The length is counted in bytes and includes the closing zero: "Workbook" has 8
        // characters, so (8 + 1) * 2 = 18.
        entry[64] = char((name.size() + 1) * 2);
        // In the compound file format 5 marks the root storage and 2 a stream. The root has to be
        // the first entry, which is why the list starts with it.
        entry[66] = name == u"Root Entry"_s ? 5 : 2;
        bytes += entry;
    }
    // One 512-byte sector holds four entries, so the root and three streams fill it exactly: 512 +
    // 4 * 128 = 1024. Fewer are padded with zeros, and a fourth stream would be cut off by this
    // resize.
    bytes.resize(1024, '\0');
    return bytes;
}

// A workbook of one sheet whose XML is head, then chunk count times, then
// tail; written piece by piece, so that a sheet of hundreds of megabytes
// is packed without being held.
QByteArray xlsxRepeating(const QByteArray &head, const QByteArray &chunk, int count, const QByteArray &tail)
{
    // The small parts are packed first and the archive is then opened again to add the sheet.
    // zipOf wants each member as a whole array, which is just what must be avoided for the large
    // one.
    QByteArray bytes = zipOf(xlsxFrame());
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    // mdAdd keeps the entries already there and appends to them, while mdCreate would start the
    // archive anew and lose the workbook and its relations.
    if (!zip.open(QuaZip::mdAdd))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(u"xl/worksheets/sheet1.xml"_s)))
        return {};
    // Chunks are gathered 4096 at a time to keep the number of writes low. A chunk of 26 bytes
    // makes a block of 106496 bytes, so memory stays small however large the count is.
    QByteArray block;
    for (int i = 0; i < 4096; ++i)
        block += chunk;
    file.write(head);
    // The last write is cut to whole chunks, so the sheet holds exactly count of them. For
    // 10082461 chunks there are 2461 full blocks, and then 2205 chunks, or 57330 bytes, from the
    // start of the block. A count of 1000 takes one cut write.
    for (int written = 0; written < count; written += 4096)
        file.write(count - written >= 4096 ? block : block.left(chunk.size() * (count - written)));
    file.write(tail);
    file.close();
    // The bytes are complete only after this, since closing writes the central directory that now
    // lists the added sheet as well.
    zip.close();
    return bytes;
}

// A missing or unreadable file gives an empty array and no error of its own. Callers have to
// notice that: readsSavedWorkbooks checks it at once, and in tellsKindByContent an empty array
// would be taken for text and fail the row.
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
    // Qt Test runs each private slot as a test and first calls the slot of the same name with
    // _data to fill its table. Renaming one of a pair without the other leaves the test without
    // its rows.
    void numbersAsTheSheetShowsThem_data();
    void numbersAsTheSheetShowsThem();
    void readsSavedWorkbooks_data();
    void readsSavedWorkbooks();
    void readsPublicTestWorkbooks_data();
    void readsPublicTestWorkbooks();
    void readsOtherSheetByName_data();
    void readsOtherSheetByName();
    void xlsxCells_data();
    void xlsxCells();
    void odsCells_data();
    void odsCells();
    void sameValueFromEitherFormat_data();
    void sameValueFromEitherFormat();
    void xlsxFormatCodes_data();
    void xlsxFormatCodes();
    void odsStyleOfColumnOrParent_data();
    void odsStyleOfColumnOrParent();
    void hiddenFirstSheetSkipped_data();
    void hiddenFirstSheetSkipped();
    void partsFoundThroughRelationships();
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
    // The names here are the ones QFETCH asks for, and each row has to stream its values in the
    // order and the types of the columns. A mismatch shows only at run time.
    QTest::addColumn<double>("value");
    // A value of -1 asks for as many decimals as the number needs, and 0 or more for a fixed
    // count.
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    // Formatting with the default six significant digits would give 7.91612e+10 and lose the phone
    // number, so all eleven digits must come out.
    QTest::newRow("phone number") << 79161234567.0 << -1 << u"79161234567"_s;
    QTest::newRow("a billion, no exponent") << 1e9 << -1 << u"1000000000"_s;
    // The sum is 0.30000000000000004 as a double. The text has to drop that last digit of noise
    // and still keep small values such as 0.00015 whole in the next row.
    QTest::newRow("binary fraction noise") << 0.1 + 0.2 << -1 << u"0,3"_s;
    QTest::newRow("small fraction") << 0.00015 << -1 << u"0,00015"_s;
    QTest::newRow("negative") << -1500.25 << -1 << u"-1500,25"_s;
    QTest::newRow("fixed decimals") << 12.5 << 2 << u"12,50"_s;
    QTest::newRow("fixed, rounded") << 2.675 << 0 << u"3"_s;
    // Negative zero compares equal to zero but formats with a sign, so it needs care to come out
    // as "0" and not "-0".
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
    // An empty sheet name asks for the first sheet that is not hidden.
    QVERIFY2(SheetFile::readRows(bytes, QString(), &rows, &error), qPrintable(error));
    // Empty cells inside a row are kept as empty strings: Пётр has neither phone nor date, yet his
    // 7 stays in the fifth column under Сумма. Dropping them would move values under the wrong
    // header.
    const Rows expected {
        { u"ФИО"_s, u"Email"_s, u"Телефон"_s, u"Дата рождения"_s, u"Сумма"_s },
        { u"Иван Петров"_s, u"ivan@example.ru"_s, u"79161234567"_s, u"15.03.1985"_s, u"1500,5"_s },
        { u"Ольга Сергеевна"_s, u"olga@example.com"_s, u"1000000000"_s, u"01.12.1990"_s, u"0,3"_s },
        { u"Пётр"_s, u"petr@example.org"_s, QString(), QString(), u"7"_s },
    };
    QCOMPARE(rows, expected);

    // The same column detection as for CSV, on the real file path.
    QTemporaryDir dir;
    // The file name has no extension, so readFile can only recognise the workbook by its content.
    const QString path = dir.filePath(u"адресаты"_s);
    QFile copy(path);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
    // The copy is closed before it is read again, since bytes still in QFile's write buffer would
    // be missing from the file on disk.
    copy.close();
    RecipientTable table;
    QVERIFY2(RecipientTable::readFile(path, &table, &error), qPrintable(error));
    // Entries have the form address[name], both picked from the columns by their headers. The
    // header row itself yields no entry, so three data rows give three entries.
    QCOMPARE(table.entries(),
        QStringList({ u"ivan@example.ru[Иван Петров]"_s, u"olga@example.com[Ольга Сергеевна]"_s,
            u"petr@example.org[Пётр]"_s }));
    // Fields are stored per entry in the same order and are looked up by the header's text, so
    // index 0 is Иван and index 1 Ольга.
    QCOMPARE(table.fields().at(0).value(u"Телефон"_s), u"79161234567"_s);
    QCOMPARE(table.fields().at(1).value(u"Дата рождения"_s), u"01.12.1990"_s);
}

void TestSheetReaders::readsPublicTestWorkbooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Rows>("firstRows"); // the first cells of the first rows; none: refused
    // A cell with a date and a time keeps both, and one with a time alone gives no invented date.
    // The last row of text makes sure that the date handling leaves ordinary strings alone.
    QTest::newRow("ISO dates and a time alone (openpyxl)")
        << u"date_iso.xlsx"_s
        << Rows { { u"01.01.2021"_s }, { u"01.01.2021 10:10:10"_s }, { u"10:10:10"_s },
               { u"This workbook contains datetime in ISO 8601"_s } };
    // The style decides how much of the time is shown: the second row reads 10:10 without seconds,
    // and the fourth shows hundredths after a comma.
    QTest::newRow("dates and times in their styles (LibreOffice)")
        << u"date.ods"_s
        << Rows { { u"01.01.2021"_s, u"15"_s }, { u"01.01.2021 10:10"_s, u"16"_s },
               { u"10:10:10"_s, u"17"_s }, { u"10:10:10,12"_s, u"18"_s } };
    QTest::newRow("parts at the package's root")
        << u"minimal_package.xlsx"_s << Rows { { u"BKG_NUM"_s, u"BKG_DT"_s, u"BKG_TM"_s } };
    QTest::newRow("member names in other case") << u"issue_419.xlsx"_s << Rows { { u"Hello"_s } };
    QTest::newRow("member names with backslashes")
        << u"issue_530.xlsx"_s << Rows { { u"报表导出人："_s, u"于国栋"_s } };
    // An empty list of rows marks a workbook that must be refused. These two go through
    // RecipientTable::readFile, where the message gets the file's path.
    QTest::newRow("xlsx saved with a password") << u"pass_protected.xlsx"_s << Rows();
    QTest::newRow("ods saved with a password") << u"pass_protected.ods"_s << Rows();
}

// Workbooks of a spreadsheet library's test files (data/calamine/README.md).
void TestSheetReaders::readsPublicTestWorkbooks()
{
    QFETCH(QString, file);
    QFETCH(Rows, firstRows);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    // The file is copied under its own name to a temporary folder, which gives a path that the
    // error message can be checked against.
    QVERIFY(QFile::copy(QFINDTESTDATA(u"data/calamine/"_s + file), path));
    const QByteArray bytes = fixture(u"calamine/"_s + file);
    Rows rows;
    QString error;
    // Refused workbooks end here. Without the return the test would go on to readRows and demand
    // success from a file that has a password.
    if (firstRows.isEmpty()) {
        RecipientTable table;
        QVERIFY(!RecipientTable::readFile(path, &table, &error));
        QVERIFY2(error.contains(u"защищена паролем — сохраните без пароля"_s) && error.contains(path),
            qPrintable(error));
        return;
    }
    QVERIFY2(SheetFile::readRows(bytes, QString(), &rows, &error), qPrintable(error));
    // This guards the loop below, which indexes rows by the expected count. With fewer rows read,
    // the index would run past the end and stop the program instead of failing the test.
    QVERIFY(rows.size() >= firstRows.size());
    // Only the first cells are compared, as the real sheets are larger than what is listed. A row
    // that is too short still fails, because mid then returns fewer cells than expected.
    for (qsizetype i = 0; i < firstRows.size(); ++i)
        QCOMPARE(rows[i].mid(0, firstRows[i].size()), firstRows[i]);
}

void TestSheetReaders::readsOtherSheetByName_data()
{
    // The same three workbooks serve both tests, so a workbook added to that list must also have
    // the second sheet "Архив" with the contents checked below.
    readsSavedWorkbooks_data();
}

void TestSheetReaders::readsOtherSheetByName()
{
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file);
    Rows rows;
    QString error;
    // The name is asked for in lower case while the sheet is called "Архив", so the match has to
    // ignore case for Cyrillic letters too.
    QVERIFY2(SheetFile::readRows(bytes, u"архив"_s, &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { u"Адрес"_s, u"Имя"_s }, { u"old@example.net"_s, u"Старый адресат"_s } }));

    // An unknown name must fail and not fall back to the first sheet. The message repeats the name
    // that was asked for and lists the sheets there are, in workbook order.
    QVERIFY(!SheetFile::readRows(bytes, u"Лист9"_s, &rows, &error));
    QVERIFY2(error.contains(u"«Лист9»"_s) && error.contains(u"«Адресаты», «Архив»"_s), qPrintable(error));
}

void TestSheetReaders::xlsxCells_data()
{
    QTest::addColumn<QByteArray>("sheetData");
    QTest::addColumn<QByteArray>("merges");
    QTest::addColumn<Rows>("rows");
    // The values 0, 1 and 2 index the strings in xlsxCells. String 1 is made of the runs "Ива" and
    // "н ", whose trailing space is kept, and its rPh text is dropped. String 2 holds _x000D_, the
    // escape for a carriage return.
    QTest::newRow("shared strings: runs joined, phonetic hints left out")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                      "<c r=\"C1\" t=\"s\"><v>2</v></c></row>")
        << QByteArray() << Rows { { u"Имя"_s, u"Иван "_s, u"a\rb"_s } };
    // Cells are placed by their references, so C2 gets two empty cells before it, while the
    // missing rows 1, 3 and 4 yield no rows at all. For the formula cell the stored value y is
    // read and the text of the formula ignored.
    QTest::newRow("gaps between cells and rows")
        << QByteArray("<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
                      "<row r=\"5\"><c r=\"A5\" t=\"str\"><f>B5</f><v>y</v></c></row>")
        << QByteArray() << Rows { { QString(), QString(), u"x"_s }, { u"y"_s } };
    // The r attributes are optional in the format. Without them a cell takes the column after the
    // previous one, and counting starts again with each row.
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
    // The s values index the formats in xlsxCells. The 0.75 of the first value is a time of day
    // that format 14 does not show. 0.125 is 12.5 percent and rounds up to 13%. The custom date
    // code spells out the month, yet its date reads as 01.01.2024, in digits like the others.
    QTest::newRow("cell formats: date, fixed, percent, custom date, time")
        << QByteArray(
               "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45351.75</v></c><c r=\"B1\" s=\"2\"><v>12.5</v></c>"
               "<c r=\"C1\" s=\"3\"><v>0.125</v></c><c r=\"D1\" s=\"4\"><v>45292</v></c>"
               "<c r=\"E1\" s=\"5\"><v>0.5</v></c></row>")
        << QByteArray() << Rows { { u"29.02.2024"_s, u"12,50"_s, u"13%"_s, u"01.01.2024"_s, u"12:00"_s } };
    // The same ISO time reads as 10:10:10 without a format and as 10:10 in format 20, which has no
    // seconds. The date in C1 lies before the false leap day of the 1900 calendar, where a detour
    // through serial numbers can easily be off by a day.
    QTest::newRow("ISO time alone: read, its row kept")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>10:10:10</v></c><c r=\"B1\" t=\"d\" s=\"5\">"
                      "<v>10:10:10</v></c><c r=\"C1\" t=\"d\" s=\"1\"><v>1900-02-28</v></c></row>")
        << QByteArray() << Rows { { u"10:10:10"_s, u"10:10"_s, u"28.02.1900"_s } };
    // Serial 60 is a day that never existed, so dates on its two sides need different offsets: 59
    // is 28.02.1900 and 61 is 01.03.1900. Serial 0 shows as 00.01.1900. The -1 is no date and
    // gives an empty cell, which is dropped at the end of the row, so five cells remain of six.
    QTest::newRow("Excel's 1900 dates, its 29.02.1900 included")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>59</v></c>"
                      "<c r=\"C1\" s=\"1\"><v>60</v></c><c r=\"D1\" s=\"1\"><v>61</v></c>"
                      "<c r=\"E1\" s=\"1\"><v>0</v></c><c r=\"F1\" s=\"1\"><v>-1</v></c></row>")
        << QByteArray()
        << Rows { { u"01.01.1900"_s, u"28.02.1900"_s, u"29.02.1900"_s, u"01.03.1900"_s, u"00.01.1900"_s } };
    // A1 is string 3 of xlsxCells: the escapes for 0, 1B and the lone surrogate D800 vanish, and
    // the tab 09 becomes a space, giving "abc de". A line feed is kept, as B1 shows. C1 turns out
    // empty but holds its place, so "end" stays in column D.
    QTest::newRow("control characters taken out, a tab made a space")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c><c r=\"B1\" t=\"inlineStr\"><is>"
                      "<t>x_x0007__x001b_y_x000A_z</t></is></c><c r=\"C1\" t=\"str\"><v>_x0000_</v></c>"
                      "<c r=\"D1\" t=\"inlineStr\"><is><t>end</t></is></c></row>")
        << QByteArray() << Rows { { u"abc de"_s, u"xy\nz"_s, QString(), u"end"_s } };
    // B1:C1 copies "Имя" into C1, so that each column has a header. C2:C3 copies "Тверь" down into
    // row 3, which ended at A3 and has to grow by an empty B3 first. B2 stays empty, as no merge
    // covers it.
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
    // The order is part of the tests, as cells refer to these strings by position: 0 is plain, 1
    // has runs and a phonetic hint, 2 a carriage return and 3 the characters to be cleaned out.
    const QByteArray strings = "<si><t>Имя</t></si><si><r><t>Ива</t></r><r><t xml:space=\"preserve\">н </t>"
                               "</r><rPh><t>イワン</t></rPh></si><si><t>a_x000D_b</t></si>"
                               "<si><t>a_x0000_b_x001B_c_x0009_d_xD800_e</t></si>";
    // Positions matter here as well: s="1" is the date 14, s="2" the custom 0.00 under id 170,
    // s="3" the percent 9, s="4" the custom date under 171 and s="5" the time 20. New formats
    // should be added at the end.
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
    // The typed value wins over the shown paragraph: 7,92E+10 reads as the full phone number.
    // text:c="2" stands for two spaces, a tab becomes one space, and paragraphs are joined by a
    // line feed. The annotation is also made of paragraphs, so it has to be skipped as a whole.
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
                                                                                      u"a  b c\nd"_s,
                                                                                      u"ЛОЖЬ"_s } };
    // The empty cells in the middle must be kept because a filled one follows: 2 + 16380 + 1 =
    // 16383 columns. The block of 1048570 empty rows yields nothing, although a filled row comes
    // after it, and that row appears twice.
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
               // The list starts as empty strings. The repeated x fills indexes 0 and 1, the gap
               // covers 2 to 16381, and "end" lands at 16382, the last one.
               QStringList first(16383);
               first[0] = first[1] = u"x"_s;
               first[16382] = u"end"_s;
               return Rows { first, { u"y"_s }, { u"y"_s } };
           }();
    // Rows inside table-header-rows count like any others. The covered cell has no text of its own
    // and takes "ФИО" from the cell that spans it, which keeps "Адрес" in the third column.
    // Nothing from the second table may follow the two rows.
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

namespace {

// An .ods number style N1 of a single number element (its attributes).
QByteArray odsNumberStyle(const QByteArray &number)
{
    // The argument becomes the attributes of one empty element. Styles that need text around the
    // digits or inside them cannot be made this way and are written out in full in the rows below.
    return "<number:number-style style:name=\"N1\"><number:number " + number + "/></number:number-style>";
}

} // namespace

void TestSheetReaders::sameValueFromEitherFormat_data()
{
    QTest::addColumn<QString>("code"); // of the .xlsx cell format
    QTest::addColumn<QByteArray>("value"); // of the .xlsx cell
    QTest::addColumn<QByteArray>("numberStyle"); // N1 of the .ods
    QTest::addColumn<QByteArray>("odsValue"); // the .ods cell's value attributes
    QTest::addColumn<QString>("text");
    // The thousands separator is a no-break space, which looks just like a plain one in source
    // text. Building it from its code shows which of the two is expected.
    const QString nbsp(QChar(0x00A0));
    const QByteArray grouped2 = "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" "
                                "number:min-integer-digits=\"1\" number:grouping=\"true\"/>";
    QTest::newRow("thousands grouped")
        << u"#,##0"_s << QByteArray("83858")
        << odsNumberStyle("number:decimal-places=\"0\" "
                          "number:min-integer-digits=\"1\" number:grouping=\"true\"")
        << QByteArray("office:value-type=\"float\" office:value=\"83858\"") << u"83"_s + nbsp + u"858"_s;
    QTest::newRow("one decimal") << u"0.0"_s << QByteArray("2")
                                 << odsNumberStyle(
                                        "number:decimal-places=\"1\" number:min-integer-digits=\"1\"")
                                 << QByteArray("office:value-type=\"float\" office:value=\"2\"") << u"2,0"_s;
    QTest::newRow("optional decimals")
        << u"0.##"_s << QByteArray("2.5")
        << odsNumberStyle("number:decimal-places=\"2\" number:min-decimal-places=\"0\" "
                          "number:min-integer-digits=\"1\"")
        << QByteArray("office:value-type=\"float\" office:value=\"2.5\"") << u"2,5"_s;
    // The double nearest to 2.675 lies slightly below it, so rounding the binary value gives 2,67.
    // A sheet rounds the decimal digits a user sees, and so 2,68 is expected.
    QTest::newRow("rounded half up, as the sheet shows it")
        << u"0.00"_s << QByteArray("2.675")
        << odsNumberStyle("number:decimal-places=\"2\" number:min-integer-digits=\"1\"")
        << QByteArray("office:value-type=\"float\" office:value=\"2.675\"") << u"2,68"_s;
    // In [$$-409] the symbol is the second dollar sign and 409 names US English. Only the symbol
    // is taken over: the decimal separator is still the Russian comma.
    QTest::newRow("dollars")
        << u"[$$-409]#,##0.00"_s << QByteArray("0")
        << QByteArray(
               "<number:currency-style style:name=\"N1\"><number:currency-symbol number:language=\"en\" "
               "number:country=\"US\">$</number:currency-symbol>"
               + grouped2 + "</number:currency-style>")
        << QByteArray("office:value-type=\"currency\" office:currency=\"USD\" office:value=\"0\"")
        << u"$0,00"_s;
    // Two kinds of space meet here: the one between the thousands is a no-break space, and the one
    // before ₽ is the plain space written in the format.
    QTest::newRow("roubles after the number")
        << u"#,##0.00\\ \"₽\""_s << QByteArray("1500")
        << QByteArray("<number:currency-style style:name=\"N1\">" + grouped2
               + "<number:text> </number:text><number:currency-symbol>₽</number:currency-symbol>"
                 "</number:currency-style>")
        << QByteArray("office:value-type=\"currency\" office:currency=\"RUB\" office:value=\"1500\"")
        << u"1"_s + nbsp + u"500,00 ₽"_s;
    // A percent format multiplies by 100, so 2 reads as 200,00%. The % sign must appear once,
    // although the .ods style holds it both in its kind and as a text element.
    QTest::newRow("percent") << u"0.00%"_s << QByteArray("2")
                             << QByteArray("<number:percentage-style style:name=\"N1\"><number:number "
                                           "number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
                                           "<number:text>%</number:text></number:percentage-style>")
                             << QByteArray("office:value-type=\"percentage\" office:value=\"2\"")
                             << u"200,00%"_s;
    QTest::newRow("scientific") << u"0.00E+000"_s << QByteArray("100000")
                                << QByteArray(
                                       "<number:number-style style:name=\"N1\"><number:scientific-number "
                                       "number:decimal-places=\"2\" number:min-integer-digits=\"1\" "
                                       "number:min-exponent-digits=\"3\"/></number:number-style>")
                                << QByteArray("office:value-type=\"float\" office:value=\"100000\"")
                                << u"1,00E+005"_s;
    // LibreOffice keeps the section for negative values as the style itself
    // and maps the others to styles of their own.
    const QByteArray positive = "<number:number-style style:name=\"N1P0\" style:volatile=\"true\">" + grouped2
        + "</number:number-style>";
    // The minus comes from the section's own text, so the number has to be formatted without its
    // sign: -1234.5 gives one minus, not two. The colour says nothing about the text and is
    // dropped.
    QTest::newRow("negative in a red section of its own")
        << u"#,##0.00;[Red]\\-#,##0.00"_s << QByteArray("-1234.5")
        << QByteArray(positive
               + "<number:number-style style:name=\"N1\"><style:text-properties fo:color=\"#ff0000\"/>"
                 "<number:text>-</number:text>"
               + grouped2
               + "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N1P0\"/>"
                 "</number:number-style>")
        << QByteArray("office:value-type=\"float\" office:value=\"-1234.5\"") << u"-1"_s + nbsp + u"234,50"_s;
    // The brackets stand in for the minus, so -5 reads as (5,00). The map's condition value()>=0
    // does not hold, and the style itself applies.
    QTest::newRow("negative in brackets")
        << u"#,##0.00;(#,##0.00)"_s << QByteArray("-5")
        << QByteArray(positive + "<number:number-style style:name=\"N1\"><number:text>(</number:text>"
               + grouped2
               + "<number:text>)</number:text><style:map style:condition=\"value()&gt;=0\" "
                 "style:apply-style-name=\"N1P0\"/></number:number-style>")
        << QByteArray("office:value-type=\"float\" office:value=\"-5\"") << u"(5,00)"_s;
    // This is the same style as in the row before, but 5 meets the condition, so N1P0 takes over
    // and the brackets are gone.
    QTest::newRow("positive through the map")
        << u"#,##0.00;(#,##0.00)"_s << QByteArray("5")
        << QByteArray(positive + "<number:number-style style:name=\"N1\"><number:text>(</number:text>"
               + grouped2
               + "<number:text>)</number:text><style:map style:condition=\"value()&gt;=0\" "
                 "style:apply-style-name=\"N1P0\"/></number:number-style>")
        << QByteArray("office:value-type=\"float\" office:value=\"5\"") << u"5,00"_s;
    // In .ods the position of an embedded text counts digits from the right. With ten digits,
    // dashes before the last 7, 4 and 2 split 9161234567 into 916-123-45-67, the same as the
    // pattern of the .xlsx code.
    QTest::newRow("phone number with dashes")
        << u"000-000-00-00"_s << QByteArray("9161234567")
        << QByteArray(
               "<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"0\" "
               "number:min-integer-digits=\"10\"><number:embedded-text number:position=\"7\">-"
               "</number:embedded-text><number:embedded-text number:position=\"4\">-</number:embedded-text>"
               "<number:embedded-text number:position=\"2\">-</number:embedded-text></number:number>"
               "</number:number-style>")
        << QByteArray("office:value-type=\"float\" office:value=\"9161234567\"") << u"916-123-45-67"_s;
    // The whole part 45351 is the day 29.02.2024, and 0.75 of 24 hours is 18:00. The .ods cell
    // gives the same moment as ISO text.
    QTest::newRow("date and time")
        << u"dd.mm.yyyy hh:mm"_s << QByteArray("45351.75")
        << QByteArray(
               "<number:date-style style:name=\"N1\"><number:day number:style=\"long\"/><number:text>."
               "</number:text><number:month number:style=\"long\"/><number:text>.</number:text><number:year "
               "number:style=\"long\"/><number:text> </number:text><number:hours number:style=\"long\"/>"
               "<number:text>:</number:text><number:minutes number:style=\"long\"/></number:date-style>")
        << QByteArray("office:value-type=\"date\" office:date-value=\"2024-02-29T18:00:00\"")
        << u"29.02.2024 18:00"_s;
    // The fraction is a share of a day: 0.42372685185185186 * 86400 = 36610 seconds, which is 10
    // hours, 10 minutes and 10 seconds.
    QTest::newRow("time with seconds")
        << u"hh:mm:ss"_s << QByteArray("0.42372685185185186")
        << QByteArray(
               "<number:time-style style:name=\"N1\"><number:hours number:style=\"long\"/><number:text>:"
               "</number:text><number:minutes number:style=\"long\"/><number:text>:</number:text>"
               "<number:seconds number:style=\"long\"/></number:time-style>")
        << QByteArray("office:value-type=\"time\" office:time-value=\"PT10H10M10S\"") << u"10:10:10"_s;
    // The .xlsx fraction comes to 36610.12 seconds. The .ods duration has six decimals, 10.123456,
    // and the style's two places bring it to the same text.
    QTest::newRow("hundredths of a second")
        << u"hh:mm:ss.00"_s << QByteArray("0.42372824074074074")
        << QByteArray(
               "<number:time-style style:name=\"N1\"><number:hours number:style=\"long\"/><number:text>:"
               "</number:text><number:minutes number:style=\"long\"/><number:text>:</number:text>"
               "<number:seconds number:style=\"long\" number:decimal-places=\"2\"/></number:time-style>")
        << QByteArray("office:value-type=\"time\" office:time-value=\"PT10H10M10.123456S\"")
        << u"10:10:10,12"_s;
    // 1.5 days are 36 hours. The brackets in [h], and truncate-on-overflow="false" in .ods, keep
    // the hours from starting again at 24; an ordinary hour format would show 12:00.
    QTest::newRow("hours past a day")
        << u"[h]:mm"_s << QByteArray("1.5")
        << QByteArray(
               "<number:time-style style:name=\"N1\" number:truncate-on-overflow=\"false\"><number:hours/>"
               "<number:text>:</number:text><number:minutes number:style=\"long\"/></number:time-style>")
        << QByteArray("office:value-type=\"time\" office:time-value=\"PT36H00M00S\"") << u"36:00"_s;
}

// The same cell saved as .xlsx and as .ods reads as the same text, the
// way the sheet shows it (with Russian separators).
void TestSheetReaders::sameValueFromEitherFormat()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, numberStyle);
    QFETCH(QByteArray, odsValue);
    QFETCH(QString, text);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(xlsxCell(code, value), QString(), &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { text } }));
    // The list that already holds the .xlsx result is passed in again. The check for a single row
    // below therefore also shows that readRows replaces earlier contents and does not append to
    // them.
    QVERIFY2(
        SheetFile::readRows(odsCell(numberStyle, odsValue), QString(), &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { text } }));
}

void TestSheetReaders::xlsxFormatCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    const QString nbsp(QChar(0x00A0));
    // Excel's Russian accounting format: padding (_-) and fills (* ) at the ends.
    const QString accounting
        = u"_-* #,##0.00\\ \"₽\"_-;\\-* #,##0.00\\ \"₽\"_-;_-* \"-\"??\\ \"₽\"_-;_-@_-"_s;
    QTest::newRow("accounting, positive")
        << accounting << QByteArray("1234.5") << u"1"_s + nbsp + u"234,50 ₽"_s;
    QTest::newRow("accounting, negative")
        << accounting << QByteArray("-1234.5") << u"-1"_s + nbsp + u"234,50 ₽"_s;
    QTest::newRow("accounting, nought") << accounting << QByteArray("0") << u"- ₽"_s;
    // The third section applies to zero and is pure text, so no digit may be added to it.
    QTest::newRow("a section of text for nought") << u"0;-0;\"нет\""_s << QByteArray("0") << u"нет"_s;
    // A comma after the last digit place divides by 1000: 1234567 becomes 1234.567, which rounds
    // to 1 235. The comma inside #,##0 only asks for grouping.
    QTest::newRow("thousands shown") << u"#,##0,\" тыс.\""_s << QByteArray("1234567")
                                     << u"1"_s + nbsp + u"235 тыс."_s;
    // Digits fill the places from the right and the surplus goes in front of the first place: 56
    // stands after the dash, and 1234 before it.
    QTest::newRow("text among the digits, more digits than places")
        << u"00-00"_s << QByteArray("123456") << u"1234-56"_s;
}

void TestSheetReaders::xlsxFormatCodes()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(xlsxCell(code, value), QString(), &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { text } }));
}

void TestSheetReaders::odsStyleOfColumnOrParent_data()
{
    QTest::addColumn<QByteArray>("workbook");
    // The style shows one decimal while the cells' paragraphs say "2". The expected 2,0 can thus
    // come only from finding the style, not from the shown text.
    const QByteArray style = odsNumberStyle("number:decimal-places=\"1\" number:min-integer-digits=\"1\"");
    const QByteArray cell
        = "<table:table-cell office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p>"
          "</table:table-cell>";
    // The cell names no style, so the one of its column applies. The first column element covers
    // two columns, and the reader has to count the repeats to see that the third column has ce1.
    QTest::newRow("the column's default cell style") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-column table:number-columns-repeated=\"2\"/>"
        "<table:table-column table:default-cell-style-name=\"ce1\"/><table:table-row>"
        "<table:table-cell/><table:table-cell/>"
            + cell + "</table:table-row></table:table>",
        style + "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>");
    // The lookup passes through two parts: ce1 in content.xml has no number style, its parent
    // "Сумма" in styles.xml names N1, and N1 is defined there too. The parent of "Сумма" has no
    // number style, so the nearest one found is the one that counts.
    QTest::newRow("a common style's number style in styles.xml") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row><table:table-cell/><table:table-cell/>"
        "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" office:value=\"2\">"
        "<text:p>2</text:p></table:table-cell></table:table-row></table:table>",
        "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:parent-style-name=\"Сумма\"/>",
        { { u"styles.xml"_s,
            "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
            "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\"><office:styles>"
                + style
                + "<style:style style:name=\"Сумма\" style:family=\"table-cell\" "
                  "style:parent-style-name=\"Default\" style:data-style-name=\"N1\"/>"
                  "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
                  "</office:styles></office:document-styles>" } });
}

void TestSheetReaders::odsStyleOfColumnOrParent()
{
    QFETCH(QByteArray, workbook);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(workbook, QString(), &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { QString(), QString(), u"2,0"_s } }));
}

void TestSheetReaders::hiddenFirstSheetSkipped_data()
{
    QTest::addColumn<QByteArray>("workbook");
    // The table itself does not say that it is hidden. Its style ta2 does, with
    // table:display="false", so the styles must be known before the first sheet is chosen.
    QTest::newRow(".ods: hidden by its table style") << odsOf(
        "<table:table table:name=\"Скрытый\" table:style-name=\"ta2\"><table:table-row><table:table-cell>"
        "<text:p>служебное</text:p></table:table-cell></table:table-row></table:table>"
        "<table:table table:name=\"Адресаты\" table:style-name=\"ta1\"><table:table-row><table:table-cell>"
        "<text:p>a@b.ru</text:p></table:table-cell></table:table-row></table:table>",
        "<style:style style:name=\"ta1\" style:family=\"table\"><style:table-properties "
        "table:display=\"true\"/></style:style><style:style style:name=\"ta2\" style:family=\"table\">"
        "<style:table-properties table:display=\"false\"/></style:style>");
    // The prefix r is bound to a made-up namespace here, unlike in xlsxFrame, so the sheet's id
    // must be found without relying on the usual address.
    QTest::newRow(".xlsx: hidden by its state") << zipOf(
        { { u"xl/workbook.xml"_s,
              "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Скрытый\" state=\"hidden\" r:id=\"r1\"/>"
              "<sheet name=\"Адресаты\" r:id=\"r2\"/></sheets></workbook>" },
            { u"xl/_rels/workbook.xml.rels"_s,
                "<Relationships><Relationship Id=\"r1\" Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"r2\" Target=\"worksheets/sheet2.xml\"/></Relationships>" },
            { u"xl/worksheets/sheet1.xml"_s,
                "<worksheet><sheetData><row><c "
                "t=\"inlineStr\"><is><t>служебное</t></is></c></row></sheetData>"
                "</worksheet>" },
            { u"xl/worksheets/sheet2.xml"_s,
                "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>a@b.ru</t></is></c></row></sheetData>"
                "</worksheet>" } });
}

// The first sheet the office shows is read; a hidden one only by its name.
void TestSheetReaders::hiddenFirstSheetSkipped()
{
    QFETCH(QByteArray, workbook);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(workbook, QString(), &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { u"a@b.ru"_s } }));
    // A hidden sheet can still be had by asking for it, and again the case of the name does not
    // matter.
    QVERIFY2(SheetFile::readRows(workbook, u"скрытый"_s, &rows, &error), qPrintable(error));
    QCOMPARE(rows, Rows({ { u"служебное"_s } }));
}

// A workbook whose parts are not where the usual names put them: the
// package's relationships say where the workbook, its sheets, its strings
// and its styles are (absolute and relative targets, names in other case).
void TestSheetReaders::partsFoundThroughRelationships()
{
    const QByteArray type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The chain starts at _rels/.rels, which leads to /wb/book.xml. That part's relations are in
    // wb/_rels/book.xml.rels, and relative targets count from wb: words.xml is wb/words.xml and
    // ../look/Styles.xml is look/Styles.xml. The archive holds look/styles.xml, so the match must
    // ignore case.
    const QByteArray workbook
        = zipOf({ { u"_rels/.rels"_s,
                      "<Relationships><Relationship Id=\"rId1\" Type=\"" + type
                          + "officeDocument\" Target=\"/wb/book.xml\"/></Relationships>" },
            { u"wb/book.xml"_s,
                "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Адресаты\" "
                "r:id=\"rId3\"/></sheets></workbook>" },
            { u"wb/_rels/book.xml.rels"_s,
                "<Relationships><Relationship Id=\"rId1\" Type=\"" + type
                    + "styles\" Target=\"../look/Styles.xml\"/><Relationship Id=\"rId2\" Type=\"" + type
                    + "sharedStrings\" Target=\"words.xml\"/><Relationship Id=\"rId3\" Type=\"" + type
                    + "worksheet\" Target=\"/sheets/first.xml\"/></Relationships>" },
            { u"wb/words.xml"_s, "<sst><si><t>a@b.ru</t></si></sst>" },
            { u"look/styles.xml"_s,
                "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>" },
            { u"sheets/first.xml"_s,
                "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                "s=\"1\"><v>45351</v>"
                "</c></row></sheetData></worksheet>" } });
    // There is no xl folder in this package, so the kind too has to be worked out from the
    // relationships and not from the usual member names.
    QCOMPARE(SheetFile::detect(workbook), SheetFile::Kind::OfficeOpenXml);
    Rows rows;
    QString error;
    QVERIFY2(SheetFile::readRows(workbook, QString(), &rows, &error), qPrintable(error));
    // Each cell proves one part: the address needs the strings, and 45351 becomes a date only if
    // the second xf of the styles was found.
    QCOMPARE(rows, Rows({ { u"a@b.ru"_s, u"29.02.2024"_s } }));
}

void TestSheetReaders::tellsKindByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SheetFile::Kind>("kind");
    QTest::newRow("CSV") << u"Email;Имя\na@b.ru;Иван\n"_s.toUtf8() << SheetFile::Kind::Text;
    // The literal is split because a hex escape takes all hex digits that follow, and the E of
    // "Email" is one. The length 12, two bytes of byte order mark and five characters of two
    // bytes, is given since the text contains zero bytes.
    QTest::newRow("UTF-16 text") << QByteArray("\xFF\xFE"
                                               "E\0m\0a\0i\0l\0",
        12) << SheetFile::Kind::Text;
    // An empty file counts as text, so it is left to the text import and not refused as binary.
    QTest::newRow("empty") << QByteArray() << SheetFile::Kind::Text;
    QTest::newRow("xlsx") << fixture(u"people-openpyxl.xlsx"_s) << SheetFile::Kind::OfficeOpenXml;
    QTest::newRow("ods") << fixture(u"people-libreoffice.ods"_s) << SheetFile::Kind::OpenDocument;
    // With twelve bytes there is no directory to look into. The signature alone is then enough for
    // a legacy workbook.
    QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12)
                         << SheetFile::Kind::LegacyWorkbook;
    QTest::newRow("zip, no sheet") << zipOf({ { u"word/document.xml"_s, "<w/>" } })
                                   << SheetFile::Kind::OtherBinary;
    QTest::newRow("xls with its Workbook stream")
        << compoundFileWith({ u"Workbook"_s, u"SummaryInformation"_s }) << SheetFile::Kind::LegacyWorkbook;
    QTest::newRow("xlsx saved with a password")
        << compoundFileWith({ u"EncryptionInfo"_s, u"EncryptedPackage"_s, u"\x06DataSpaces"_s })
        << SheetFile::Kind::EncryptedWorkbook;
    // The encryption-data element in the manifest decides: content.xml is present and readable
    // here, and the workbook still counts as encrypted.
    QTest::newRow("ods saved with a password") << odsOf({}, {},
        { { u"META-INF/manifest.xml"_s,
            "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
            "<manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data "
            "manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry></manifest:manifest>" } })
                                               << SheetFile::Kind::EncryptedWorkbook;
    // The package has an officeDocument relationship just like a workbook does, so its presence is
    // not enough: what it points to has to be a workbook.
    QTest::newRow("word processor document, named by the package's relationships") << zipOf(
        { { u"_rels/.rels"_s,
              "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
              "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
              "</Relationships>" },
            { u"word/document.xml"_s, "<w:document xmlns:w=\"urn:w\"/>" } }) << SheetFile::Kind::OtherBinary;
    QTest::newRow("text document .odt")
        << zipOf({ { u"mimetype"_s, "application/vnd.oasis.opendocument.text" } })
        << SheetFile::Kind::OtherBinary;
    QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") << SheetFile::Kind::OtherBinary;
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) << SheetFile::Kind::OtherBinary;
    // No signature matches here. Six of the eight bytes are control characters, and that is what
    // sets this apart from text.
    QTest::newRow("control bytes") << QByteArray("ab\x01\x02\x03\x04\x05\x06")
                                   << SheetFile::Kind::OtherBinary;
}

void TestSheetReaders::tellsKindByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SheetFile::Kind, kind);
    QCOMPARE(SheetFile::detect(bytes), kind);
}

// The second column holds a part of the message that the user needs: what to do with the file, or
// which formats can be read.
void TestSheetReaders::refusesBeforeImporting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hint");
    QTest::newRow("xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12)
                         << u"Сохраните таблицу в формате .xlsx, .ods или .csv"_s;
    QTest::newRow("picture") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) << u".xlsx, .ods, .csv"_s;
    QTest::newRow("zip, no sheet") << zipOf({ { u"PK.txt"_s, "a@b.ru" } }) << u".xlsx, .ods, .csv"_s;
    QTest::newRow("xlsx saved with a password")
        << compoundFileWith({ u"EncryptionInfo"_s, u"EncryptedPackage"_s })
        << u"защищена паролем — сохраните без пароля"_s;
    // This manifest declares no namespace and no prefix, unlike the one in
    // tellsKindByContent_data, so encryption-data has to be recognised by its bare name.
    QTest::newRow("ods saved with a password")
        << odsOf({}, {}, { { u"META-INF/manifest.xml"_s, "<manifest><encryption-data/></manifest>" } })
        << u"защищена паролем — сохраните без пароля"_s;
}

void TestSheetReaders::refusesBeforeImporting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hint);
    QTemporaryDir dir;
    // Each file is called people.csv whatever it holds, so a reader that trusted the extension
    // would import the bytes as text.
    const QString path = dir.filePath(u"people.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    RecipientTable table;
    QString error;
    QVERIFY(!RecipientTable::readFile(path, &table, &error));
    // Both the advice and the path are required, because a message without the path would not tell
    // which file was refused.
    QVERIFY2(error.contains(hint) && error.contains(path), qPrintable(error));
    // A refusal must leave no entries behind, so that rows read from garbage cannot pass for
    // recipients.
    QVERIFY(table.entries().isEmpty());
}

void TestSheetReaders::damagedWorkbookSaysSo()
{
    // A workbook whose sheet is missing, and one with broken XML.
    QByteArray bytes = xlsxOf("<row><c><v>1</v></c></row>");
    Rows rows;
    QString error;
    // The relation r1 points to none.xml, which the archive lacks. That must be reported as damage
    // and not read as an empty sheet.
    const QByteArray noSheet = zipOf({ { u"xl/workbook.xml"_s,
                                           "<workbook><sheets><sheet name=\"A\" r:id=\"r1\" "
                                           "xmlns:r=\"urn:r\"/></sheets></workbook>" },
        { u"xl/_rels/workbook.xml.rels"_s,
            "<Relationships><Relationship Id=\"r1\" Target=\"none.xml\"/></Relationships>" } });
    QVERIFY(!SheetFile::readRows(noSheet, QString(), &rows, &error));
    QVERIFY2(error.contains(u".xlsx повреждён"_s), qPrintable(error));
    // The c element is not closed before its row ends. The parser meets this error only in the
    // middle of the sheet, after a value has been read, and the read must still fail as a whole.
    const QByteArray broken = xlsxOf("<row><c><v>1</v></row>");
    QVERIFY(!SheetFile::readRows(broken, QString(), &rows, &error));
    QVERIFY2(error.contains(u".xlsx повреждён"_s), qPrintable(error));
    // The counterpart with the end tag in place is read without error, which shows that the
    // failure above comes from the broken XML and not from the way xlsxOf builds a workbook.
    QVERIFY(SheetFile::readRows(bytes, QString(), &rows, &error));
}

void TestSheetReaders::hostileWorkbooksBoundedBeforeExpanded_data()
{
    QTest::addColumn<QByteArray>("workbook");
    QTest::addColumn<int>("rowCount"); // -1: refused as too large
    // A few bytes of XML ask for 10^9 spaces, which would take about 2 GB as a QString with its
    // two bytes per character. The count has to be checked before the spaces are made.
    const QByteArray billionSpaces = "<table:table table:name=\"Лист1\"><table:table-row><table:table-cell>"
                                     "<text:p>a<text:s text:c=\"1000000000\"/></text:p></table:table-cell>"
                                     "</table:table-row></table:table>";
    QTest::newRow(".ods: a cell of a billion spaces") << odsOf(billionSpaces) << -1;
    QByteArray cells;
    // The cells ask for 20 * 10^8 = 2 * 10^9 characters together, in pieces smaller than that of
    // the row above.
    for (int i = 0; i < 20; ++i)
        cells += "<table:table-cell><text:p><text:s text:c=\"100000000\"/></text:p></table:table-cell>";
    QTest::newRow(".ods: 20 cells of 10^8 spaces") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row>" + cells + "</table:table-row></table:table>")
                                                   << -1;
    // No single cell is too large here, but the sum is 100 * 8000000 = 8 * 10^8 characters, about
    // 1.6 GB. Only a limit on the running total catches this.
    QByteArray manyCells;
    for (int i = 0; i < 100; ++i)
        manyCells += "<table:table-cell><text:p><text:s text:c=\"8000000\"/></text:p></table:table-cell>";
    QTest::newRow(".ods: 100 cells of 8 million spaces, each within the limit") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row>" + manyCells
        + "</table:table-row></table:table>") << -1;
    // The repeats multiply to 1048576 * 16384 = 17179869184 cells from a single x, so the product
    // has to be judged before any row is copied.
    QTest::newRow(".ods: a filled row repeated over the whole sheet") << odsOf(
        "<table:table table:name=\"Лист1\"><table:table-row table:number-rows-repeated=\"1048576\">"
        "<table:table-cell table:number-columns-repeated=\"16384\"><text:p>x</text:p>"
        "</table:table-cell></table:table-row></table:table>") << -1;
    // The repeats do not fit into 32 bits, and their product, near 10^22, not even into 64. A
    // product that wrapped around could look small and slip under a limit. The spans are the
    // largest 32-bit integer, so adding to one overflows as well.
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
    // The chunk is 26 bytes long, so 262144000 / 26 gives 10082461 rows. They pack down to a small
    // archive, and the limit has to apply to the unpacked size.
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
    // The builders return an empty array when packing fails. Checking here keeps such a failure
    // apart from a wrong answer of the reader.
    QVERIFY(!workbook.isEmpty());
    // The reader runs under a bound of 768 MB, less than the expanded spaces, cells or rows would
    // need. Running out of memory then gives an outcome other than Passed.
    const BoundedChild::Outcome outcome = BoundedChild::run(768 * 1024 * 1024, [&] {
        Rows rows;
        QString error;
        const bool read = SheetFile::readRows(workbook, QString(), &rows, &error);
        // The message is compared in full, so a workbook refused for another reason, for example
        // as damaged, does not count as a pass.
        if (rowCount < 0)
            return !read && error == SheetLimits::tooLarge();
        return read && rows.size() == rowCount;
    });
    QCOMPARE(outcome, BoundedChild::Passed);
}

// This main creates a QCoreApplication without a GUI, so the tests also run where there is no
// display. The .moc file is included after it because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestSheetReaders)
#include "TestSheetReaders.moc"
