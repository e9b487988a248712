// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"
#include "RtfDocument.h"

#include <QRegularExpression>
#include <QTest>

using namespace Rtf2Html;

namespace {

// Arial as f0, Courier as f1; colour 1 is explicit black, 2 red.
QString rtf(const QString &body)
{
    // \pard\plain\f0\fs20 before the body makes text without further control words Arial at 10
    // points. The blank at the end closes \fs20; without it, digits at the start of a body would
    // become part of the size.
    return u"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier;}}"
           "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\\pard\\plain\\f0\\fs20 "_qs
        + body + u'}';
}

const QString S = u"<span style=\"font-family:Arial;font-size:10pt;\">"_qs;

QString span(const QString &declarations)
{
    // The added declarations go after the size in the converter's order: colour, weight, style,
    // decoration. They bring their own semicolons. A wrong order fails the test, as the HTML is
    // compared as a string.
    return u"<span style=\"font-family:Arial;font-size:10pt;"_qs + declarations + u"\">"_qs;
}

} // namespace

// convert takes whole documents through ConvertToHtml to the finished HTML. One test stops
// earlier, at RtfToHtml, to see the switches that the finished HTML no longer shows, and one
// checks the colour numbers alone.
class TestRtfToHtml : public QObject
{
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
    void markedTextHasEveryTagBetweenSwitches();
    void colorToHtml_data();
    void colorToHtml();
};

void TestRtfToHtml::convert_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("html");

    // Hi is in a left paragraph, which needs no division and opens with a br; \cf1, black, gives
    // no colour declaration. \pard\qc opens the division, \plain ends bold and \cf2 gives #FF0000.
    // No br stands between the two lines, since the division starts a new line itself.
    QTest::newRow("worked example")
        << rtf(u"\\b\\cf1 Hi\\par\\pard\\qc\\plain\\f0\\fs20\\cf2 Yo"_qs)
        << u"<br><span style=\"font-family:Arial;font-size:10pt;font-weight:bold;\">Hi</span>"
           "<div align=center><span style=\"font-family:Arial;font-size:10pt;color:#FF0000;\">Yo</span></div>"_qs;
    QTest::newRow("first paragraph centred")
        << rtf(u"\\qc A\\par"_qs) << u"<div align=center>"_qs + S + u"A</span></div>"_qs;
    QTest::newRow("centred then left")
        << rtf(u"\\qc A\\par\\pard B\\par"_qs)
        << u"<div align=center>"_qs + S + u"A</span></div>"_qs + S + u"B</span>"_qs;
    QTest::newRow("right then centred")
        << rtf(u"\\qr A\\par\\qc B\\par"_qs)
        << u"<div align=right>"_qs + S + u"A</span></div><div align=center>"_qs + S + u"B</span></div>"_qs;
    // Justified text gets no division. The change of alignment still ends the span, so the br
    // stands between two spans, whereas lines of equal alignment and format share one span, as in
    // the numbered row below.
    QTest::newRow("justified paragraphs are left ones")
        << rtf(u"\\qj A\\par\\pard B\\par"_qs) << u"<br>"_qs + S + u"A</span><br>"_qs + S + u"B</span>"_qs;

    const QString bullet = u"{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}"_qs;
    // The br after A lies inside A's span and the list starts behind it. C has no \pn and is still
    // an item, as the bullet lasts until \pard. D needs no br, because the end of the list already
    // breaks the line.
    QTest::newRow("list in the middle")
        << rtf(u"A\\par"_qs + bullet + u"B\\par{\\pntext\\'b7\\tab}C\\par\\pard D\\par"_qs)
        << u"<br>"_qs + S + u"A<br></span><ul><li>"_qs + S + u"B</span></li><li>"_qs + S
            + u"C</span></li></ul>"_qs + S + u"D</span>"_qs;
    QTest::newRow("list at the end") << rtf(u"A\\par"_qs + bullet
        + u"B"_qs) << u"<br>"_qs + S + u"A<br></span><ul><li>"_qs + S + u"B</span></li></ul>"_qs;
    QTest::newRow("list in a centred division")
        << rtf(u"\\qc A\\par"_qs + bullet + u"B\\par"_qs)
        << u"<div align=center>"_qs + S + u"A<br></span><ul><li>"_qs + S + u"B</span></li></ul></div>"_qs;
    // Tags have to nest: the list is closed before the division opens and is begun anew inside it,
    // although both paragraphs carry the same bullet.
    QTest::newRow("alignment change inside a list") << rtf(bullet + u"A\\par\\qc B\\par"_qs)
                                                    << u"<br><ul><li>"_qs + S
            + u"A</span></li></ul><div align=center><ul><li>"_qs + S + u"B</span></li></ul></div>"_qs;
    QTest::newRow("numbered paragraphs are no list")
        << rtf(u"A\\par{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}B\\par"_qs)
        << u"<br>"_qs + S + u"A<br>B</span>"_qs;

    QTest::newRow("blank line") << rtf(u"ab\\par\\par cd\\par"_qs)
                                << u"<br>"_qs + S + u"ab<br><br>cd</span>"_qs;
    QTest::newRow("blank first line") << rtf(u"\\par ab"_qs) << u"<br><br>"_qs + S + u"ab</span>"_qs;
    // Courier applies to the line end alone. Its br is put between the spans, and no empty Courier
    // span appears.
    QTest::newRow("line break in other attributes")
        << rtf(u"ab{\\f1\\par}cd\\par"_qs) << u"<br>"_qs + S + u"ab</span><br>"_qs + S + u"cd</span>"_qs;
    // The two spans look alike, but the formats behind them differ, 0 against AutomaticColor, and
    // a change of format starts a new span.
    QTest::newRow("explicit black and automatic colour differ")
        << rtf(u"\\cf1 a\\cf0 b"_qs) << u"<br>"_qs + S + u"a</span>"_qs + S + u"b</span>"_qs;
    // \fs counts half points: 21 is 10.5, and the fraction is dropped.
    QTest::newRow("10.5 points") << rtf(u"\\fs21 a"_qs)
                                 << u"<br><span style=\"font-family:Arial;font-size:10pt;\">a</span>"_qs;
    // Both lines share one text-decoration, because in CSS a second declaration of the property
    // would replace the first.
    QTest::newRow("all four styles") << rtf(u"\\b\\i\\ul\\strike a"_qs)
                                     << u"<br>"_qs
            + span(u"font-weight:bold;font-style:italic;text-decoration:underline line-through;"_qs)
            + u"a</span>"_qs;
    QTest::newRow("underline, strike-out, colour") << rtf(u"{\\ul a}{\\strike b}{\\cf2\\i c}"_qs)
                                                   << u"<br>"_qs + span(u"text-decoration:underline;"_qs)
            + u"a</span>"_qs + span(u"text-decoration:line-through;"_qs) + u"b</span>"_qs
            + span(u"color:#FF0000;font-style:italic;"_qs) + u"c</span>"_qs;
    QTest::newRow("tab is one blank") << rtf(u"a\\tab b"_qs) << u"<br>"_qs + S + u"a b</span>"_qs;

    const QString cyrillic = u"<br>"_qs + S + u"Привет</span>"_qs;
    // The font has character set 0 and the bytes still come out Cyrillic, so set 0 takes the
    // document's code page and not a fixed windows-1252.
    QTest::newRow("Cyrillic through ansicpg1251")
        << u"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\f0\\fs20 "
           "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}"_qs
        << cyrillic;
    QTest::newRow("Cyrillic through fcharset204")
        << u"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\f0\\fs20 "
           "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}"_qs
        << cyrillic;
    QTest::newRow("Cyrillic through u")
        << rtf(u"\\u1055?\\u1088?\\u1080?\\u1074?\\u1077?\\u1090?"_qs) << cyrillic;

    QTest::newRow("content is escaped")
        << rtf(u"a <img src=x onerror=alert(1)> & \"q\""_qs)
        << u"<br>"_qs + S + u"a &lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;</span>"_qs;
    QTest::newRow("markup switch in a document is no switch")
        << rtf(u"a\\'01<b>\\u1?c"_qs) << u"<br>"_qs + S + u"a&lt;b&gt;c</span>"_qs;
    QTest::newRow("link") << rtf(u"see www.a.b/c\\par"_qs)
                          << u"<br>"_qs + S + u"see <a href=\"http://www.a.b/c\">www.a.b/c</a></span>"_qs;
    // The link is closed before its span, so the bold b is neither linked nor part of the href. A
    // link running on would cross the span tags.
    QTest::newRow("link ends at a change of attributes")
        << rtf(u"http://a.{\\b b}"_qs)
        << u"<br>"_qs + S + u"<a href=\"http://a.\">http://a.</a></span>"_qs + span(u"font-weight:bold;"_qs)
            + u"b</span>"_qs;
    // Quotes, equals sign, parentheses, angle brackets and colon are taken out; letters, the digit
    // and the blank stay. Left in, the first quote would end the style attribute and what follows
    // would become attributes of the span.
    QTest::newRow("font name cannot leave its declaration")
        << u"{\\rtf1{\\fonttbl{\\f0 Evil\" onmouseover=\"alert(1)<x>:url(y);}}\\f0\\fs20 a}"_qs
        << u"<br><span style=\"font-family:Evil onmouseoveralert1xurly;font-size:10pt;\">a</span>"_qs;
    QTest::newRow("no font table") << u"{\\rtf1 a}"_qs << u"<br><span style=\"font-size:12pt;\">a</span>"_qs;
    QTest::newRow("empty document") << u"{\\rtf1}"_qs << QString();
    QTest::newRow("only destinations") << rtf(u"{\\info{\\title x}}"_qs) << QString();

    // Malformed documents still give balanced HTML.
    QTest::newRow("truncated") << u"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\\qc ab"_qs
                               << u"<div align=center>"_qs + S + u"ab</span></div>"_qs;
    // Two braces close the groups around a and the third closes the document; the further ones and
    // b are ignored.
    QTest::newRow("unbalanced braces")
        << u"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 {{a}}}}}b"_qs << u"<br>"_qs + S + u"a</span>"_qs;
    QTest::newRow("binary past the end")
        << u"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 a\\bin99 b"_qs << u"<br>"_qs + S + u"a</span>"_qs;
    // The number is one more than a signed 32-bit integer can hold. The size is capped at 1638
    // points and does not wrap to a negative one.
    QTest::newRow("huge size") << u"{\\rtf1\\fs2147483648 a}"_qs
                               << u"<br><span style=\"font-size:1638pt;\">a</span>"_qs;

    // In the style real word processors write.
    QTest::newRow("WordPad")
        << u"{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fswiss\\fcharset204{\\*\\fname "
           u"Arial;}"
           "Arial CYR;}{\\f1\\fnil\\fcharset2 Symbol;}}\r\n"
           "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\qc\\lang1049\\b\\f0\\fs28"
           "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\b0\\par\r\n"
           "\\pard\\fs20 Text\\par\r\n"
           "\\pard{\\pntext\\f1\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-720\\li720 "
           "One\\par\r\n"
           "{\\pntext\\f1\\'b7\\tab}Two\\par\r\n"
           "\\pard\\par\r\n}\r\n"_qs
        << u"<div align=center><span style=\"font-family:Arial "
           u"CYR;font-size:14pt;font-weight:bold;\">Привет</span>"
           "</div><span style=\"font-family:Arial CYR;font-size:10pt;\">Text<br></span><ul><li>"
           "<span style=\"font-family:Arial CYR;font-size:10pt;\">One</span></li><li>"
           "<span style=\"font-family:Arial CYR;font-size:10pt;\">Two</span></li></ul>"_qs;
    // The \af words do not choose the font; \f37 and \f43 do, and their character sets decode é
    // and the Cyrillic bytes. The field's address is in \fldinst and is dropped, so "example" is
    // underlined but not linked. The line end is not underlined, so its br falls outside the
    // spans. \ls1 makes the last paragraph a list item through the list tables.
    QTest::newRow("Word")
        << u"{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff0\\deff0\\stshfdbch0\\stshfloch31506\\deflan"
           u"g1033"
           "{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New "
           "Roman;}"
           "{\\f3\\fbidi \\froman\\fcharset2\\fprq2{\\*\\panose 05050102010706020507}Symbol;}\r\n"
           "{\\f37\\fbidi \\fswiss\\fcharset0\\fprq2{\\*\\panose 020b0604030504040204}Verdana;}"
           "{\\f43\\fbidi \\froman\\fcharset204\\fprq2 Times New Roman Cyr;}}\r\n"
           "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
           "{\\stylesheet{\\ql \\li0\\ri0\\widctlpar\\wrapdefault\\rtlch\\fcs1 \\af0\\afs24\\alang1025 "
           "\\ltrch\\fcs0 "
           "\\fs24\\lang1033\\snext0 \\sqformat \\spriority0 Normal;}}\r\n"
           "{\\*\\listtable{\\list\\listtemplateid-1\\listhybrid{"
           "\\listlevel\\levelnfc23\\levelnfcn23\\leveljc0"
           "\\levelfollow0\\levelstartat1{\\leveltext\\leveltemplateid67698689\\'01\\u-3913 "
           "?;}{\\levelnumbers;}"
           "\\f3\\fbias0 \\fi-360\\li720\\lin720 }{\\listname ;}\\listid1}}\r\n"
           "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}\r\n"
           "{\\info{\\title Report}{\\author Ivan}}{\\*\\rsidtbl \\rsid1}{\\*\\generator Microsoft Office "
           "Word;}\r\n"
           "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\rin0\\lin0\\itap0 \\rtlch\\fcs1 \\af0\\afs24 "
           "\\ltrch\\fcs0 \\fs24\\lang1033 {\\rtlch\\fcs1 \\af37 \\ltrch\\fcs0 \\f37\\fs20\\cf2\\insrsid1 "
           "\\'e9t\\'e9 "
           "{\\field{\\*\\fldinst {HYPERLINK \"http://example.com/\"}}{\\fldrslt {\\ul example}}}\r\n"
           "\\par }\\pard \\ltrpar\\ql \\fi-360\\li720\\ri0\\widctlpar\\ls1\\rin0\\lin720\\itap0 "
           "{\\listtext\\pard\\plain\\ltrpar \\rtlch\\fcs1 \\af0\\afs24 \\ltrch\\fcs0 \\f3\\fs24\\insrsid1 "
           "\\loch\\af3\\dbch\\af0\\hich\\f3 \\'b7\\tab}{\\f43\\fs20\\insrsid1 \\'cf\\'f3\\'ed\\'ea\\'f2\r\n"
           "\\par }}"_qs
        << u"<br><span style=\"font-family:Verdana;font-size:10pt;color:#0000FF;\">été </span>"
           "<span "
           "style=\"font-family:Verdana;font-size:10pt;color:#0000FF;text-decoration:underline;\">example"
           "</span><br><ul><li><span style=\"font-family:Times New Roman Cyr;font-size:10pt;\">Пункт</span>"
           "</li></ul>"_qs;
    QTest::newRow("LibreOffice")
        << u"{\\rtf1\\ansi\\deff3\\adeflang1025\r\n"
           "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f1\\froman\\fprq2\\fcharset2 "
           "Symbol;}"
           "{\\f3\\fswiss\\fprq2\\fcharset204 Liberation Sans;}{\\f4\\fnil\\fprq2\\fcharset0 "
           "OpenSymbol;}}\r\n"
           "{\\colortbl;\\red0\\green0\\blue0;\\red128\\green128\\blue128;\\red201\\green33\\blue30;}\r\n"
           "{\\stylesheet{\\s0\\snext0\\hich\\af3\\loch\\f3\\fs24\\lang1049 Default Paragraph Style;}}\r\n"
           "{\\*\\listtable{\\list\\listtemplateid1{"
           "\\listlevel\\levelnfc23\\leveljc0\\levelstartat1\\levelfollow0"
           "{\\leveltext \\'01\\u8226 ?;}{\\levelnumbers;}\\f4\\fi-360\\li720}\\listid1}\r\n"
           "{\\list\\listtemplateid2{\\listlevel\\levelnfc0\\leveljc0\\levelstartat1\\levelfollow0"
           "{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}\\listid2}}\r\n"
           "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
           "{\\listoverride\\listid2\\listoverridecount0\\ls2}}\r\n"
           "{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2}"
           "{\\info{\\creatim\\yr2024\\mo3\\dy1\\hr10\\min0}}\\deftab709\r\n"
           "\\pard\\plain \\s0\\qr{\\hich\\af3\\loch\\cf3\\fs24\\b\\i\\loch\\f3 \\u1044\\'c4\\u1072\\'e0}\r\n"
           "\\par \\pard\\plain \\s0\\ls1\\ilvl0\\li720\\fi-360{\\listtext\\pard\\plain \\u8226\\'95\\tab}"
           "\\loch\\f3\\fs24 One\r\n"
           "\\par \\pard\\plain \\s0\\ls2\\ilvl0\\li720\\fi-360{\\listtext\\pard\\plain "
           "1.\\tab}\\loch\\f3\\fs24 Two\r\n"
           "\\par }"_qs
        << u"<div align=right><span style=\"font-family:Liberation Sans;font-size:12pt;color:#C9211E;"
           "font-weight:bold;font-style:italic;\">Да</span></div><ul><li>"
           "<span style=\"font-family:Liberation Sans;font-size:12pt;\">One</span></li></ul>"
           "<span style=\"font-family:Liberation Sans;font-size:12pt;\">Two</span>"_qs;
}

void TestRtfToHtml::convert()
{
    QFETCH(QString, rtf);
    QFETCH(QString, html);
    QCOMPARE(ConvertToHtml(rtf), html);
}

void TestRtfToHtml::markedTextHasEveryTagBetweenSwitches()
{
    const QString marked = RtfToHtml(rtf(u"\\b\\cf1 Hi\\par\\pard\\qc\\plain\\f0\\fs20\\cf2 Yo"_qs));
    const QString s = QString(MarkupSwitch);
    // This is the HTML of the worked example with its switches still in. A tag has one switch
    // before it and one after, so neighbouring tags have two between them. Opening and closing
    // switch are the same character, so their balance alone tells markup from text.
    QCOMPARE(marked,
        s + u"<br>"_qs + s + s + u"<span style=\"font-family:Arial;font-size:10pt;font-weight:bold;\">"_qs + s
            + u"Hi"_qs + s + u"</span>"_qs + s + s + u"<div align=center>"_qs + s + s
            + u"<span style=\"font-family:Arial;font-size:10pt;color:#FF0000;\">"_qs + s + u"Yo"_qs + s
            + u"</span>"_qs + s + s + u"</div>"_qs + s);
}

void TestRtfToHtml::colorToHtml_data()
{
    QTest::addColumn<qint32>("color");
    QTest::addColumn<QString>("html");

    QTest::newRow("red") << qint32(0x0000FF) << u"#FF0000"_qs;
    // The colour number has red in its low byte: 0x0C0B0A is red 0A, green 0B, blue 0C. HTML wants
    // red first, so the bytes are turned round, with two digits for each.
    QTest::newRow("leading zeros, upper case") << qint32(0x0C0B0A) << u"#0A0B0C"_qs;
    QTest::newRow("blue") << qint32(0xFF0000) << u"#0000FF"_qs;
    QTest::newRow("black") << qint32(0) << u"#000000"_qs;
    // Asked directly, the automatic colour gives black. In a converted document it yields no
    // colour declaration, and explicit black yields none either.
    QTest::newRow("automatic is window text, black") << RtfDocument::AutomaticColor << u"#000000"_qs;
}

void TestRtfToHtml::colorToHtml()
{
    QFETCH(qint32, color);
    QFETCH(QString, html);
    QCOMPARE(ColorToHtml(color), html);
}

QTEST_GUILESS_MAIN(TestRtfToHtml)
#include "TestRtfToHtml.moc"
