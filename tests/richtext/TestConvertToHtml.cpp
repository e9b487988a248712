// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rtf2Html.h"

#include <QTest>

using namespace Rtf2Html;

namespace {

// Marked text written readably: "|" stands for the markup switch.
QString marked(QString text)
{
    // Replaces every bar, so a row cannot hold a bar that is meant as ordinary text.
    return text.replace(u'|', MarkupSwitch);
}

// What ConvertToHtml puts in front of a converted plain text; an RTF document gets no such prefix.
const QString P = FontPrefix.toString();

} // namespace

// Qt Test finds the tests through the private slots: it calls X_data to fill a table, then runs X
// once per row, where QFETCH takes the columns by name and type, so the two must agree. The tests
// go from single characters through LinkUrls to whole texts, file bytes and a bound on the size of
// the HTML.
class TestConvertToHtml : public QObject
{
    Q_OBJECT

private slots:
    void isRtf_data();
    void isRtf();
    void htmlCharFor_data();
    void htmlCharFor();
    void linkUrls_data();
    void linkUrls();
    void plainText_data();
    void plainText();
    void largeTextsLinkAcrossPieces_data();
    void largeTextsLinkAcrossPieces();
    void fileBytes_data();
    void fileBytes();
    void htmlGrowsWithTheInput_data();
    void htmlGrowsWithTheInput();
};

// RTF is recognised by an exact, case-sensitive look at the first five characters, {\rtf. No
// version number or closing brace is asked for, so the bare header passes while {\rt, one
// character shorter, fails.
void TestConvertToHtml::isRtf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rtf");

    QTest::newRow("header") << u"{\\rtf1\\ansi x}"_qs << true;
    QTest::newRow("header alone") << u"{\\rtf"_qs << true;
    QTest::newRow("upper case") << u"{\\RTF1 x}"_qs << false;
    QTest::newRow("leading blank") << u" {\\rtf1 x}"_qs << false;
    // The mark is a character here and pushes the header to index 1. In fileBytes the same mark
    // comes as three bytes and is gone before the text is judged, so that document does count as
    // RTF.
    QTest::newRow("byte-order mark") << u"\uFEFF{\\rtf1 x}"_qs << false;
    QTest::newRow("too short") << u"{\\rt"_qs << false;
    QTest::newRow("empty") << QString() << false;
}

void TestConvertToHtml::isRtf()
{
    QFETCH(QString, text);
    QFETCH(bool, rtf);
    QCOMPARE(IsRtf(text), rtf);
}

void TestConvertToHtml::htmlCharFor_data()
{
    QTest::addColumn<QChar>("c");
    QTest::addColumn<QString>("html");

    QTest::newRow("<") << QChar(u'<') << u"&lt;"_qs;
    QTest::newRow(">") << QChar(u'>') << u"&gt;"_qs;
    QTest::newRow("quote") << QChar(u'"') << u"&quot;"_qs;
    QTest::newRow("&") << QChar(u'&') << u"&amp;"_qs;
    // CR becomes the blank and LF becomes nothing, so a CR LF pair leaves one blank, not two. The
    // price is that a lone LF joins the lines around it.
    QTest::newRow("CR") << QChar(u'\r') << u" "_qs;
    QTest::newRow("LF") << QChar(u'\n') << QString();
    QTest::newRow("letter") << QChar(u'a') << u"a"_qs;
    QTest::newRow("Cyrillic") << QChar(u'Ж') << u"Ж"_qs;
    QTest::newRow("apostrophe") << QChar(u'\'') << u"'"_qs;
}

void TestConvertToHtml::htmlCharFor()
{
    QFETCH(QChar, c);
    QFETCH(QString, html);
    QCOMPARE(HtmlCharFor(c), html);
}

void TestConvertToHtml::linkUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("linked");

    QTest::newRow("www") << u"www.a.b"_qs << u"|<a href=\"http://www.a.b\">|www.a.b|</a>|"_qs;
    QTest::newRow("http in a sentence")
        << u"see http://a.b/c now"_qs << u"see |<a href=\"http://a.b/c\">|http://a.b/c|</a>| now"_qs;
    QTest::newRow("https and ftp")
        << u"https://a ftp://b"_qs
        << u"|<a href=\"https://a\">|https://a|</a>| |<a href=\"ftp://b\">|ftp://b|</a>|"_qs;
    QTest::newRow("upper case kept, no http added")
        << u"HTTP://A.B/C,"_qs << u"|<a href=\"HTTP://A.B/C,\">|HTTP://A.B/C,|</a>|"_qs;
    // There is no word boundary to meet: the prefix counts with letters directly before it, and
    // the link begins inside the word.
    QTest::newRow("prefix inside a word")
        << u"mywww.a.b"_qs << u"my|<a href=\"http://www.a.b\">|www.a.b|</a>|"_qs;
    QTest::newRow("www. alone") << u"www. x"_qs << u"|<a href=\"http://www.\">|www.|</a>| x"_qs;
    // LinkUrls works on text that is not yet escaped. It must escape the href itself, since markup
    // between switches is passed on unchanged, and leave the visible address raw, or the later
    // step would escape it twice.
    QTest::newRow("quote and ampersand escaped in href")
        << u"http://a\"b&c"_qs << u"|<a href=\"http://a&quot;b&amp;c\">|http://a\"b&c|</a>|"_qs;
    QTest::newRow("ends at CR, LF, <, >")
        << u"www.a\r\nwww.b<www.c>"_qs
        << u"|<a href=\"http://www.a\">|www.a|</a>|\r\n|<a href=\"http://www.b\">|www.b|</a>|<"
           "|<a href=\"http://www.c\">|www.c|</a>|>"_qs;
    // A switch ends the address as a blank does. The two adjacent switches are the end of the
    // closing a tag and the start of the b tag.
    QTest::newRow("ends at markup") << u"http://a.|<b>|b.c"_qs
                                    << u"|<a href=\"http://a.\">|http://a.|</a>||<b>|b.c"_qs;
    QTest::newRow("markup is never linked") << u"|<img alt=www.a.b>|x"_qs << u"|<img alt=www.a.b>|x"_qs;
    QTest::newRow("prefix cut off by the end") << u"see htt"_qs << u"see htt"_qs;
    QTest::newRow("www without dot") << u"www"_qs << u"www"_qs;
    QTest::newRow("Cyrillic address")
        << u"сайт www.пример.рф"_qs << u"сайт |<a href=\"http://www.пример.рф\">|www.пример.рф|</a>|"_qs;
    QTest::newRow("empty") << QString() << QString();
}

void TestConvertToHtml::linkUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, linked);
    QCOMPARE(LinkUrls(marked(text)), marked(linked));
}

void TestConvertToHtml::plainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("escapes and a link")
        << u"A & B <3\r\nsee www.a.b/x?y=1 now"_qs
        << P + u"A &amp; B &lt;3 see <a href=\"http://www.a.b/x?y=1\">www.a.b/x?y=1</a> now"_qs;
    // Comma and full stop are not trimmed: an address runs to the next blank, line end, angle
    // bracket or switch, or to the end of the text.
    QTest::newRow("punctuation belongs to the address") << u"Go to HTTP://A.B/C, or ftp://a.b."_qs
                                                        << P
            + u"Go to <a href=\"HTTP://A.B/C,\">HTTP://A.B/C,</a> or <a href=\"ftp://a.b.\">ftp://a.b.</a>"_qs;
    QTest::newRow("prefix inside a word")
        << u"mywww.a.b"_qs << P + u"my<a href=\"http://www.a.b\">www.a.b</a>"_qs;
    QTest::newRow("empty") << QString() << P;
    QTest::newRow("typed tags are text")
        << u"<img src=x onerror=alert(1)>"_qs << P + u"&lt;img src=x onerror=alert(1)&gt;"_qs;
    // U+0001 in the input must not pass for a switch. It is dropped and the b tag comes out
    // escaped; if it were kept, the tag would be taken as markup.
    QTest::newRow("markup switch is no switch") << u"a\u0001<b>\u0001c"_qs << P + u"a&lt;b&gt;c"_qs;
    QTest::newRow("escaped href") << u"http://x/?a=1&b=\"2\""_qs
                                  << P
            + u"<a href=\"http://x/?a=1&amp;b=&quot;2&quot;\">"
              "http://x/?a=1&amp;b=&quot;2&quot;</a>"_qs;
    // Traced: CR LF gives a blank, the lone CR gives a blank, the lone LF gives nothing, and the
    // last CR LF leaves a blank at the end.
    QTest::newRow("CR LF, lone CR, lone LF") << u"a\r\nb\rc\nd\r\n"_qs << P + u"a b cd "_qs;
    QTest::newRow("tab and Cyrillic") << u"Телефон:\t123"_qs << P + u"Телефон:\t123"_qs;
    QTest::newRow("upper-case header") << u"{\\RTF1 a}"_qs << P + u"{\\RTF1 a}"_qs;
    QTest::newRow("blank before header") << u" {\\rtf1 a}"_qs << P + u" {\\rtf1 a}"_qs;
    QTest::newRow("byte-order mark before header") << u"\uFEFF{\\rtf1 a}"_qs << P + u"\uFEFF{\\rtf1 a}"_qs;
    QTest::newRow("address at the end") << u"x www.a"_qs << P + u"x <a href=\"http://www.a\">www.a</a>"_qs;
    QTest::newRow("RTF gets no prefix") << u"{\\rtf1}"_qs << QString();
}

void TestConvertToHtml::plainText()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(ConvertToHtml(text), html);
}

void TestConvertToHtml::largeTextsLinkAcrossPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    // Thousands of addresses, so that some cross the boundaries of the
    // pieces the conversion works in; and one address longer than a piece.
    const QString line = u"ab www.a.b/c&d "_qs;
    // line has 15 characters, so 20000 copies make 300000. Its ampersand has to come out escaped
    // in two places, the href and the visible address.
    const QString anchor = u"ab <a href=\"http://www.a.b/c&amp;d\">www.a.b/c&amp;d</a> "_qs;
    const QString longAddress = u"www."_qs + QString(200000, u'a');
    QTest::newRow("plain") << line.repeated(20000) << P + anchor.repeated(20000);
    QTest::newRow("plain, one long address")
        << u"x "_qs + longAddress
        << P + u"x <a href=\"http://"_qs + longAddress + u"\">"_qs + longAddress + u"</a>"_qs;
    QTest::newRow("RTF") << u"{\\rtf1 "_qs + line.repeated(20000)
            + u'}' << u"<br><span style=\"font-size:12pt;\">"_qs + anchor.repeated(20000) + u"</span>"_qs;
}

void TestConvertToHtml::largeTextsLinkAcrossPieces()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    const QString converted = ConvertToHtml(text);
    // With the sizes first, a failure prints two numbers; the QVERIFY after it can only say that
    // the texts differ.
    QCOMPARE(converted.size(), html.size());
    QVERIFY(converted == html);

    // From the file's bytes, whole and handed over in pieces.
    const QByteArray bytes = text.toUtf8();
    QVERIFY(ConvertRtfBytesToHtml(bytes) == html);
    QString streamed;
    int pieces = 0;
    // This overload hands the HTML out in order as views. Joined, they must equal the whole
    // result, so nothing may be lost or doubled where two pieces meet.
    ConvertRtfBytesToHtml(bytes, [&](QStringView piece) {
        streamed += piece;
        ++pieces;
    });
    QVERIFY(streamed == html);
    if (IsRtf(text))
        QVERIFY(pieces > 1);
}

void TestConvertToHtml::fileBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("html");

    const QString span = u"<br><span style=\"font-size:12pt;\">"_qs;
    // Raw 8-bit characters of an RTF document take its code page, not the
    // one a text file is guessed to be in.
    QTest::newRow("raw byte under ansicpg1252")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252 caf\xe9}") << span + u"café</span>"_qs;
    QTest::newRow("raw Cyrillic under ansicpg1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0\xe8\xe2\xe5\xf2}") << span + u"Привет</span>"_qs;
    // f1 has character set 204 and reads CF F0 E8 as windows-1251. f0 names no set and falls back
    // to the document's 1252, where E9 is é; under 1251 the same byte would be й.
    QTest::newRow("fcharset204 font under ansicpg1252")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial CYR;}}"
                      "\\f1 \xcf\xf0\xe8{\\f0 \xe9}}")
        << u"<br><span style=\"font-family:Arial CYR;font-size:12pt;\">При</span>"
           "<span style=\"font-family:Arial;font-size:12pt;\">é</span>"_qs;
    // A double-byte character may start as \'hh and end as a raw byte.
    QTest::newRow("raw bytes join escaped ones under 932")
        << QByteArray("{\\rtf1\\ansicpg932 \x82\xa0\\'82\xa2x}") << span + u"あいx</span>"_qs;
    QTest::newRow("raw byte as the fallback of \\u")
        << QByteArray("{\\rtf1\\ansicpg1251 \\u1055\xcf\xf0}") << span + u"Пр</span>"_qs;
    // Nothing in the body selects a font and there is no \deff, yet x gets font 0. Its name is
    // decoded with the document's code page.
    QTest::newRow("raw bytes in a font name")
        << QByteArray("{\\rtf1\\ansicpg1251{\\fonttbl{\\f0 \xc0\xf0\xe8\xe0\xeb;}}x}")
        << u"<br><span style=\"font-family:Ариал;font-size:12pt;\">x</span>"_qs;
    // \bin counts bytes, whatever they look like.
    QTest::newRow("binary data with braces and raw bytes")
        << QByteArray("{\\rtf1 a{\\pict\\bin4 \xff}{\xe9}b}") << span + u"ab</span>"_qs;
    // The length must be given, as a QByteArray made from a plain C string would stop at the NUL.
    // RtfReader::read differs: it skips a NUL in its QString and reads on.
    QTest::newRow("NUL ends the document") << QByteArray("{\\rtf1 a\0b}", 11) << span + u"a</span>"_qs;
    // What is not RTF is a text file as before: UTF-8 when valid, else
    // windows-1251.
    QTest::newRow("UTF-8 plain text") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8 www.a.b")
                                      << P + u"При <a href=\"http://www.a.b\">www.a.b</a>"_qs;
    QTest::newRow("windows-1251 plain text") << QByteArray("\xcf\xf0\xe8 & \xe9") << P + u"При &amp; й"_qs;
    QTest::newRow("RTF after a byte-order mark is UTF-8 text")
        << QByteArray("\xef\xbb\xbf{\\rtf1 caf\xc3\xa9}") << span + u"café</span>"_qs;
}

void TestConvertToHtml::fileBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, html);
    QCOMPARE(ConvertRtfBytesToHtml(bytes), html);
    QString streamed;
    ConvertRtfBytesToHtml(bytes, [&streamed](QStringView piece) { streamed += piece; });
    QCOMPARE(streamed, html);
}

// Texts and documents made to swell: each HTML stays within the bound, and
// the text itself is all there.
void TestConvertToHtml::htmlGrowsWithTheInput_data()
{
    QTest::addColumn<QString>("input");
    // kept is counted in the finished HTML, tags included, and times is the exact number expected.
    // A quote in a link lands in the href as well as in the text, so 20000 quotes give 40000.
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("times");
    const auto repeated = [](const QString &head, const QString &piece, int count) {
        QString text = head;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text + u"}"_qs;
    };
    QTest::newRow("a format switch before every character")
        << repeated(u"{\\rtf1 "_qs, u"\\b щ\\b0 y"_qs, 5000) << u"щ"_qs << 5000;
    // A piece is 33 characters and needs two spans, one bold and one not. If both named the
    // 200-letter font in full, they would take over 400 characters, growth that the bound has to
    // catch.
    QTest::newRow("every format at once, switched") << repeated(
        u"{\\rtf1{\\fonttbl{\\f1 "_qs + QString(200, u'Ж') + u";}}{\\colortbl;\\red1\\green2\\blue3;}"_qs,
        u"\\f1\\fs99\\cf1\\i\\ul\\strike\\b щ\\b0 щ"_qs, 3000)
                                                    << u"щ"_qs << 6000;
    QTest::newRow("a paragraph for every character")
        << repeated(u"{\\rtf1 \\qc\\b\\i "_qs, u"щ\\par "_qs, 5000) << u"щ"_qs << 5000;
    QTest::newRow("quotes in a plain text") << QString(20000, u'"') << u"&quot;"_qs << 20000;
    QTest::newRow("quotes in a plain text's link")
        << u"www."_qs + QString(20000, u'"') << u"&quot;"_qs << 40000;
    QTest::newRow("ampersands and line ends in a plain text")
        << QString(20000, u'&') + QString(20000, u'\r') << u"&amp;"_qs << 20000;
}

void TestConvertToHtml::htmlGrowsWithTheInput()
{
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(int, times);
    const QString html = ConvertToHtml(input);
    QVERIFY2(html.size() <= MaxGrowth * input.size() + GrowthSlack,
        qPrintable(u"%1 characters of HTML from %2"_qs.arg(html.size()).arg(input.size())));
    // The count is exact, so the bound cannot be met by leaving text out.
    QCOMPARE(html.count(kept), times);
}

// A core application is enough, no window system is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestConvertToHtml)
#include "TestConvertToHtml.moc"
