// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfReader.h"

#include <QTest>

using Alignment = RtfDocument::Alignment;

namespace {

// f1 names no character set and so takes the document's code page. f2 holds a nested panose group
// before its name, and those digits must not end up in the name.
const QString FontTable
    = QStringLiteral("{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern Courier New;}"
                     "{\\f2\\fnil\\fcharset204{\\*\\panose 020b0604020202020204}Tahoma CYR;}}");
// The lone semicolon after \colortbl is entry 0, the automatic colour, which makes black entry 1
// and red entry 2.
const QString ColorTable = QStringLiteral("{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}");

QString document(const QString &body)
{
    // \ansi without \ansicpg means windows-1252 here. The closing brace is added after the body,
    // so a body must be balanced in itself and may stop without a last \par.
    return u"{\\rtf1\\ansi\\deff0"_qs + FontTable + ColorTable + body + u'}';
}

// The list table of a Word or LibreOffice document: list 1 has bullets on
// its first level, list 2 numbers.
const QString ListTables
    = QStringLiteral("{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\levelnfcn23{"
                     "\\leveltext\\'01\\u-3913 ?;}"
                     "{\\levelnumbers;}\\f3\\fi-360\\li720}{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{"
                     "\\levelnumbers\\'01;}}"
                     "{\\listname ;}\\listid100}"
                     "{\\list\\listtemplateid2{\\listlevel\\levelnfc0\\levelnfcn0{\\leveltext\\'02\\'00.;}{"
                     "\\levelnumbers\\'01;}}"
                     "\\listid200}}"
                     "{\\*\\listoverridetable{\\listoverride\\listid100\\listoverridecount0\\ls1}"
                     "{\\listoverride\\listid200\\listoverridecount0\\ls2}}");

} // namespace

// The tests read RTF into an RtfDocument and ask it about text, lines, caret and formats.
// Character positions are indexes into text(), where a line end is two characters, CR and LF;
// alignment and numbering are asked for by line number instead. document() gives the bodies fonts
// and colours with known numbers.
class TestRtfReader : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void linesAndCaret();
    void characterFormat();
    void paragraphFormat_data();
    void paragraphFormat();
    void malformedInputGivesAResult_data();
    void malformedInputGivesAResult();
};

void TestRtfReader::text_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("text");

    // No paragraph was begun, so there is no CR LF. Once there is text, a paragraph missing its
    // \par still gets one, and a final \par adds no blank line.
    QTest::newRow("empty document") << u"{\\rtf1}"_qs << QString();
    QTest::newRow("last paragraph without par") << document(u"a\\par b"_qs) << u"a\r\nb\r\n"_qs;
    QTest::newRow("line break and blank paragraph")
        << document(u"a\\line b\\par\\par c\\par"_qs) << u"a\r\nb\r\n\r\nc\r\n"_qs;
    // A bare line end in the source is skipped, but a backslash directly before it makes it a
    // paragraph mark, hence the break after c.
    QTest::newRow("line ends in the source are no text")
        << document(u"a\r\nb\nc\\\r\nd"_qs) << u"abc\r\nd\r\n"_qs;
    QTest::newRow("tab, literal and control word") << document(u"a\\tab b\tc"_qs) << u"a\tb\tc\r\n"_qs;
    QTest::newRow("escaped symbols") << document(u"\\{x\\} \\\\ a\\~b\\-c\\_d"_qs)
                                     << u"{x} \\ a\u00A0bc\u2011d\r\n"_qs;
    QTest::newRow("named characters")
        << document(u"\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote"_qs)
        << u"\u2014\u2013\u2022\u2018\u2019\u201C\u201D\r\n"_qs;

    // Nothing of a destination reaches the text.
    QTest::newRow("stylesheet, info, generator")
        << document(u"{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}{\\*\\generator G;}x"_qs)
        << u"x\r\n"_qs;
    // After the blank that ends \bin4, the four characters }{x} are data. The next two braces
    // close the picture and the starred group, leaving c as text; counting braces inside the data
    // would upset the balance.
    QTest::newRow("picture with hex and binary data")
        << document(u"a{\\pict\\pngblip 89504e47}b{\\*\\shppict{\\pict\\bin4 }{x}}}c"_qs) << u"abc\r\n"_qs;
    QTest::newRow("binary data that looks like RTF")
        << document(u"a{\\*\\blipuid\\bin6 }{\\b z}b"_qs) << u"ab\r\n"_qs;
    // An object's \result is dropped with the object, unlike \fldrslt, which is the visible part
    // of a field.
    QTest::newRow("object") << document(u"a{\\object\\objemb{\\*\\objdata 0105}{\\result{r}}}b"_qs)
                            << u"ab\r\n"_qs;
    QTest::newRow("headers, footers, footnote")
        << document(u"{\\header h}{\\footerl f}a{\\footnote\\chftn n}b"_qs) << u"ab\r\n"_qs;
    // The star lets a reader that does not know the word skip the whole group, inner groups
    // included. In the next row there is no star, so the word alone is dropped and the text after
    // it stays.
    QTest::newRow("unknown starred destination") << document(u"a{\\*\\foo bar{\\b baz}}b"_qs) << u"ab\r\n"_qs;
    QTest::newRow("unknown word without star is ignored") << document(u"a\\foo b"_qs) << u"ab\r\n"_qs;
    QTest::newRow("bullet and list texts") << document(
        u"{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}a\\par{\\listtext\\pard\\plain \\'b7\\tab}b"_qs)
                                           << u"a\r\nb\r\n"_qs;
    QTest::newRow("list tables") << document(ListTables + u"a"_qs) << u"a\r\n"_qs;
    QTest::newRow("field shows its result")
        << document(u"{\\field{\\*\\fldinst{HYPERLINK \"http://x.y\"}}{\\fldrslt{\\ul link}}} x"_qs)
        << u"link x\r\n"_qs;
    QTest::newRow("hidden text") << document(u"a{\\v hidden}b\\v c\\v0 d"_qs) << u"abd\r\n"_qs;
    QTest::newRow("text after the document") << u"{\\rtf1 a}b{c}"_qs << u"a\r\n"_qs;

    // Code pages: the document's, and each font's character set.
    QTest::newRow("ansicpg1251") << u"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}"_qs
                                 << u"Привет\r\n"_qs;
    // One document decodes bytes in two ways: character set 204 of f2 means windows-1251, and
    // after \f0 the byte E9 is the é of windows-1252.
    QTest::newRow("fcharset204 under a 1252 document")
        << document(u"\\f2 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\f0 \\'e9"_qs) << u"Привет é\r\n"_qs;
    QTest::newRow("Cyrillic font name")
        << u"{\\rtf1\\ansicpg1251{\\fonttbl{\\f0 \\'c0\\'f0\\'e8\\'e0\\'eb;}}x}"_qs << u"x\r\n"_qs;
    QTest::newRow("1250") << u"{\\rtf1\\ansicpg1250 \\'9a\\'e8}"_qs << u"šč\r\n"_qs;
    QTest::newRow("1252") << u"{\\rtf1\\ansi \\'e9\\'80\\'81}"_qs << u"é€\u0081\r\n"_qs;
    QTest::newRow("1253") << u"{\\rtf1\\ansicpg1253 \\'e1\\'e2}"_qs << u"αβ\r\n"_qs;
    QTest::newRow("1254") << u"{\\rtf1\\ansicpg1254 \\'fe\\'f0}"_qs << u"şğ\r\n"_qs;
    QTest::newRow("1257") << u"{\\rtf1\\ansicpg1257 \\'e0\\'e8}"_qs << u"ąč\r\n"_qs;
    QTest::newRow("932, two bytes one letter") << u"{\\rtf1\\ansicpg932 \\'82\\'a0x}"_qs << u"あx\r\n"_qs;
    QTest::newRow("unknown code page as 1252") << u"{\\rtf1\\ansicpg4242 \\'e9}"_qs << u"é\r\n"_qs;
    // What is not hex loses its backslash and quote, and the rest is read as text. In \'4} the
    // brace is not used up as a digit and still ends the group.
    QTest::newRow("bad hex escape") << u"{\\rtf1 a\\'zzb\\'4}"_qs << u"azzb4\r\n"_qs;

    // \u and the fallback after it.
    QTest::newRow("unicode with one fallback") << u"{\\rtf1 \\u1055?\\u1088?x}"_qs << u"Прx\r\n"_qs;
    QTest::newRow("unicode, fallback is a hex escape") << u"{\\rtf1\\uc1 \\u1055\\'cf x}"_qs << u"П x\r\n"_qs;
    QTest::newRow("uc2") << u"{\\rtf1\\uc2 \\u1055\\'3f\\'3fx}"_qs << u"Пx\r\n"_qs;
    QTest::newRow("uc0") << u"{\\rtf1\\uc0 \\u1055 x}"_qs << u"Пx\r\n"_qs;
    QTest::newRow("uc is kept per group") << u"{\\rtf1{\\uc2 \\u1055??}\\u1088?y}"_qs << u"Прy\r\n"_qs;
    QTest::newRow("fallback ends at a group end") << u"{\\rtf1\\uc3 {\\u1055?}ab}"_qs << u"Пab\r\n"_qs;
    QTest::newRow("negative unicode") << u"{\\rtf1 \\u-3913?}"_qs << u"\uF0B7\r\n"_qs;
    // Negative numbers stand for 16-bit values: -10179 + 65536 is D83D and -8704 + 65536 is DE00.
    // The two must join to U+1F600 although a fallback stands between them.
    QTest::newRow("surrogate pair") << u"{\\rtf1 \\u-10179?\\u-8704?}"_qs << u"\U0001F600\r\n"_qs;
    QTest::newRow("control characters are no text") << u"{\\rtf1 a\\'01\\u1?\\u13?b}"_qs << u"ab\r\n"_qs;
}

void TestRtfReader::text()
{
    QFETCH(QString, rtf);
    QFETCH(QString, text);
    QCOMPARE(RtfReader::read(rtf).text(), text);
}

void TestRtfReader::linesAndCaret()
{
    const RtfDocument doc = RtfReader::read(document(u"ab\\par\\par cd\\par"_qs));
    QCOMPARE(doc.text(), u"ab\r\n\r\ncd\r\n"_qs);
    QCOMPARE(doc.lineCount(), 3);
    QCOMPARE(doc.lineText(0), u"ab");
    QCOMPARE(doc.lineText(1), u"");
    QCOMPARE(doc.lineText(2), u"cd");
    QCOMPARE(doc.lineText(3), u"");

    struct Expected
    {
        // count is the number of characters before the caret, x the column and y the line. The
        // text has 10 characters; at 5, between CR and LF of the blank line, x is 1 although
        // lineText(1) is empty.
        qsizetype count, x, y;
    };
    // A caret between CR and LF stays on its line; one after the last LF
    // stands on an empty line past the end.
    const Expected expected[] = { { 0, 0, 0 }, { 1, 1, 0 }, { 3, 3, 0 }, { 4, 0, 1 }, { 5, 1, 1 },
        { 6, 0, 2 }, { 7, 1, 2 }, { 10, 0, 3 } };
    for (const Expected &e : expected) {
        const RtfDocument::CaretPosition caret = doc.caretAfter(e.count);
        QCOMPARE(caret.x, e.x);
        QCOMPARE(caret.y, e.y);
    }
    // Questions out of order still get the right answer.
    QCOMPARE(doc.caretAfter(1).y, 0);
    QCOMPARE(doc.caretAfter(7).y, 2);
}

void TestRtfReader::characterFormat()
{
    const RtfDocument doc = RtfReader::read(document(
        u"\\f0\\fs21 a{\\b\\i\\ul\\strike\\cf2 b}c\\cf1 d\\plain e\\f1\\fs20\\ul f\\ulnone\\uldb g\\ul0 h"_qs));
    QCOMPARE(doc.text(), u"abcdefgh\r\n"_qs);

    using F = RtfDocument::CharFormat;
    const quint8 all
        = RtfDocument::Bold | RtfDocument::Italic | RtfDocument::Underline | RtfDocument::StrikeOut;
    const F expected[] = {
        { u"Arial"_qs, 10, RtfDocument::AutomaticColor, 0 },
        { u"Arial"_qs, 10, 0x0000FF, all },
        { u"Arial"_qs, 10, RtfDocument::AutomaticColor, 0 },
        { u"Arial"_qs, 10, 0, 0 }, // explicit black
        { u"Arial"_qs, 12, RtfDocument::AutomaticColor, 0 }, // \plain: default font and size
        { u"Courier New"_qs, 10, RtfDocument::AutomaticColor, RtfDocument::Underline },
        { u"Courier New"_qs, 10, RtfDocument::AutomaticColor, RtfDocument::Underline },
        { u"Courier New"_qs, 10, RtfDocument::AutomaticColor, 0 },
    };
    for (qsizetype i = 0; i < qsizetype(std::size(expected)); ++i) {
        const F &format = doc.charFormat(i);
        QCOMPARE(format.fontName, expected[i].fontName);
        QCOMPARE(format.points, expected[i].points);
        QCOMPARE(format.color, expected[i].color);
        QCOMPARE(format.styles, expected[i].styles);
    }
    // The line end takes the attributes in force at the paragraph mark.
    QCOMPARE(doc.charFormat(8).fontName, u"Courier New"_qs);

    const RtfDocument cyrillicFont
        = RtfReader::read(u"{\\rtf1\\ansicpg1251{\\fonttbl{\\f0 \\'c0\\'f0\\'e8\\'e0\\'eb;}}x}"_qs);
    QCOMPARE(cyrillicFont.charFormat(0).fontName, u"Ариал"_qs);
    const RtfDocument panose = RtfReader::read(document(u"\\f2 x"_qs));
    QCOMPARE(panose.charFormat(0).fontName, u"Tahoma CYR"_qs);
}

void TestRtfReader::paragraphFormat_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QList<int>>("alignments");
    // One number per line in both lists: alignment 0 is left, 1 right, 2 centred and 3 justified;
    // numbering 1 is a bullet and 0 none.
    QTest::addColumn<QList<int>>("numbering");

    QTest::newRow("alignments, reset by pard")
        << document(u"\\qr a\\par\\qc b\\par\\qj c\\par\\ql d\\par\\qc e\\par\\pard f"_qs)
        << QList<int> { 1, 2, 3, 0, 2, 0 } << QList<int> { 0, 0, 0, 0, 0, 0 };
    QTest::newRow("alignment of a group ends with it")
        << document(u"{\\qc a\\par}b\\par"_qs) << QList<int> { 2, 0 } << QList<int> { 0, 0 };
    // \qr comes after the text but before \par, so it applies to the whole paragraph of a, and
    // without \pard it passes on to b.
    QTest::newRow("the paragraph mark decides")
        << document(u"a\\qr\\par b"_qs) << QList<int> { 1, 1 } << QList<int> { 0, 0 };
    QTest::newRow("line breaks share their paragraph's format")
        << document(u"\\qc a\\line b\\par\\pard c"_qs) << QList<int> { 2, 2, 0 } << QList<int> { 0, 0, 0 };
    // \pn sets the bullet at b; c has no \pn of its own and keeps it; \pard clears it for d.
    QTest::newRow("old-style bullets last until pard") << document(
        u"a\\par{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'B7}}b\\par{\\pntext\\'b7\\tab}c\\par\\pard d"_qs)
                                                       << QList<int> { 0, 0, 0, 0 }
                                                       << QList<int> { 0, 1, 1, 0 };
    QTest::newRow("old-style numbering is no list")
        << document(u"{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}a\\par\\pard b"_qs)
        << QList<int> { 0, 0 } << QList<int> { 0, 0 };
    // \ls1 leads through the override table to list 100, whose level 0 has number format 23, a
    // bullet, and level 1 format 0, a number. \ls2 leads to numbers and \ls9 is in no table, so
    // both give 0.
    QTest::newRow("list table bullets and numbers") << document(
        ListTables + u"\\ls1\\ilvl0 a\\par\\ls1\\ilvl1 b\\par\\pard\\ls2 c\\par\\pard\\ls9 d\\par\\pard e"_qs)
                                                    << QList<int> { 0, 0, 0, 0, 0 }
                                                    << QList<int> { 1, 0, 0, 0, 0 };
}

void TestRtfReader::paragraphFormat()
{
    QFETCH(QString, rtf);
    QFETCH(QList<int>, alignments);
    QFETCH(QList<int>, numbering);

    const RtfDocument doc = RtfReader::read(rtf);
    // Checked before the loop, which takes its length from alignments. A row's numbering list must
    // be just as long, or the index runs out of its range.
    QCOMPARE(doc.lineCount(), alignments.size());
    for (qsizetype line = 0; line < alignments.size(); ++line) {
        QCOMPARE(int(doc.alignment(line)), alignments[line]);
        QCOMPARE(doc.numbering(line), numbering[line]);
    }
}

void TestRtfReader::malformedInputGivesAResult_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("text");

    QTest::newRow("truncated") << u"{\\rtf1 abc"_qs << u"abc\r\n"_qs;
    QTest::newRow("truncated inside a destination") << u"{\\rtf1 ab{\\fonttbl{\\f0 Ar"_qs << u"ab\r\n"_qs;
    QTest::newRow("truncated control word") << u"{\\rtf1 ab\\"_qs << u"ab\r\n"_qs;
    QTest::newRow("truncated hex escape") << u"{\\rtf1 ab\\'4"_qs << u"ab4\r\n"_qs;
    QTest::newRow("stray closing braces") << u"}}{\\rtf1 a}}}"_qs << u"a\r\n"_qs;
    QTest::newRow("binary past the end") << u"{\\rtf1 a\\bin999999999 bcd"_qs << u"a\r\n"_qs;
    QTest::newRow("negative binary length") << u"{\\rtf1 a\\bin-5 b}"_qs << u"ab\r\n"_qs;
    QTest::newRow("huge numbers")
        << u"{\\rtf1\\fs99999999999999999999\\uc99999999999 a\\u99999999999999?b}"_qs << u"a\r\n"_qs;
    QTest::newRow("long control word") << u"{\\rtf1 \\"_qs + QString(1000, u'x') + u"1 a}"_qs << u"a\r\n"_qs;
    QTest::newRow("absurd nesting drops the deep part") << u"{\\rtf1 a"_qs + QString(100000, u'{') + u"x"_qs
            + QString(100000, u'}') + u"b}"_qs << u"ab\r\n"_qs;
    // The document's own group counts as one level, so MaxGroupDepth - 1 more braces just reach
    // the limit. With one more, in the next row, x is dropped, while b is kept because the skipped
    // braces are still matched.
    QTest::newRow("nesting up to the limit is kept")
        << u"{\\rtf1 a"_qs + QString(RtfReader::MaxGroupDepth - 1, u'{') + u"x"_qs
            + QString(RtfReader::MaxGroupDepth - 1, u'}') + u"b}"_qs
        << u"axb\r\n"_qs;
    QTest::newRow("nesting one past the limit is dropped") << u"{\\rtf1 a"_qs
            + QString(RtfReader::MaxGroupDepth, u'{') + u"x"_qs + QString(RtfReader::MaxGroupDepth, u'}')
            + u"b}"_qs << u"ab\r\n"_qs;
    // The first group has no \rtf, and the document after it is not looked for, so there is no
    // text at all.
    QTest::newRow("pn outside the document") << u"{\\*\\pn\\pnlvlblt}{\\rtf1 a}"_qs << QString();
    QTest::newRow("NUL and a lone surrogate")
        << u"{\\rtf1 a\u0000b\\u-10179?c}"_qs << u"ab"_qs + QChar(0xD83D) + u"c\r\n"_qs;
}

void TestRtfReader::malformedInputGivesAResult()
{
    QFETCH(QString, rtf);
    QFETCH(QString, text);
    const RtfDocument doc = RtfReader::read(rtf);
    QCOMPARE(doc.text(), text);
    // Every line ends with CR LF and the questions stay answerable.
    QVERIFY(doc.text().isEmpty() || doc.text().endsWith(u"\r\n"));
    // The results are unused: what counts is that asking at each position, line ends included,
    // returns. caretAfter is asked up to size(), the place after the last character.
    for (qsizetype i = 0; i < doc.text().size(); ++i) {
        doc.caretAfter(i + 1);
        doc.charFormat(i);
    }
}

QTEST_GUILESS_MAIN(TestRtfReader)
#include "TestRtfReader.moc"
