// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlToText.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks the plain text that HtmlToText::convert makes from a letter's markup. convert() compares
// the whole text of small letters, while twinStaysLinear() feeds in large, badly closed markup and
// checks only the length of the text, how often one piece occurs in it and that it does not end in
// […]. Both run once for each row of the _data slot named after them, and the rows share no state.
class TestHtmlToText : public QObject
{
    Q_OBJECT

private slots:
    void convert_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");

        QTest::newRow("letter") << u"<html><head><title>Рассылка</title><style>p{color:red}</style></head>"
                                   "<body><p>Здравствуйте,\n   Иван!</p><p>Строка<br>вторая</p>"
                                   "<ul><li>один</li><li> два </li></ul>"
                                   "<p>Сайт: <a href=\"https://example.ru/a?b=1&amp;c=2\">наш  сайт</a>.</p>"
                                   "<p><img src=\"cid:x\" alt=\"Логотип\"></p>"
                                   "<script>alert('x')</script></body></html>"_s
                                << u"Здравствуйте, Иван!\n\nСтрока\nвторая\n\n– один\n– два\n\n"
                                   "Сайт: наш сайт (https://example.ru/a?b=1&c=2).\n\nЛоготип"_s;
        QTest::newRow("link whose text is the address")
            << u"<a href=\"https://example.ru/\">https://example.ru/</a> и "
               "<a href=\"mailto:info@example.ru\">info@example.ru</a>"_s
            << u"https://example.ru/ и info@example.ru"_s;
        QTest::newRow("mail link with words")
            << u"Пишите <a href=\"mailto:info@example.ru\">нам</a>!"_s << u"Пишите нам (info@example.ru)!"_s;
        // With neither words nor alt the address itself stands for the link, and it needs a space
        // on both sides that the markup does not have.
        QTest::newRow("link around a picture without alt")
            << u"Жмите<a href=\"https://example.ru/\"><img src=\"a.png\"></a>сюда"_s
            << u"Жмите https://example.ru/ сюда"_s;
        QTest::newRow("space kept after a link")
            << u"<a href=\"https://e.ru/\">тут</a> и <b>жирный </b>текст"_s
            << u"тут (https://e.ru/) и жирный текст"_s;
        QTest::newRow("in-page link") << u"<a href=\"#top\">наверх</a>"_s << u"наверх"_s;
        QTest::newRow("entities") << u"&laquo;Ёлка&raquo; &amp; &lt;b&gt; &#8470;5 a&nbsp;&nbsp;b"_s
                                  << u"«Ёлка» & <b> №5 a  b"_s;
        QTest::newRow("whitespace collapses, inline tags join")
            << u"  <div>\n\tраз   <i>два</i>\n три </div>  "_s << u"раз два три"_s;
        // Two breaks between words give one empty line, but the break at the very end gives
        // nothing: the text does not end in a line break.
        QTest::newRow("double br gives an empty line") << u"раз<br><br>два<br>"_s << u"раз\n\nдва"_s;
        QTest::newRow("headings and divs")
            << u"<h1>Заголовок</h1><div>раз</div><div>два</div>"_s << u"Заголовок\n\nраз\nдва"_s;
        QTest::newRow("nested list") << u"<ul><li>раз<ul><li>вложенный</li></ul></li><li>два</li></ul>"_s
                                     << u"– раз\n  – вложенный\n– два"_s;
        QTest::newRow("ordered list") << u"<ol><li>раз</li><li>два</li></ol>"_s << u"– раз\n– два"_s;
        QTest::newRow("pre keeps spaces")
            << u"<p>код:</p><pre>a  =  1\n  b</pre>"_s << u"код:\n\na  =  1\n  b"_s;
        QTest::newRow("table cells stay apart")
            << u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"_s << u"a b\nc"_s;
        QTest::newRow("comment dropped") << u"a<!-- <p>скрыто</p> -->b"_s << u"ab"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void convert()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlToText::convert(html), text);
    }

    // Markup that makes the parser repeat or nest elements: the twin still
    // grows with the markup, at most four times its length plus 4096.
    void twinStaysLinear_data()
    {
        QTest::addColumn<QString>("html");
        // Something the twin must still say in full, and how often.
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("times");

        // An unclosed link inside a list (35 KB): the parser opens a copy of
        // the link in every item that follows, each with the same address.
        const QString address = u"https://example.ru/"_s + QString(17000, u'x');
        // The address is 17,019 characters long and the markup 35,044, so the limit is 4 * 35,044
        // + 4,096 = 144,272. Writing the address out for each of the 2,001 items would take about
        // 34 million.
        QString unclosedLink = u"<ul><li><a href=\""_s + address + u"\">ссылка"_s;
        for (int i = 0; i < 2000; ++i)
            unclosedLink += u"<li>пункт"_s;
        QTest::newRow("unclosed link in a list") << unclosedLink << address << 1;

        // As deep as a letter may nest (two levels a list).
        QString deepLists;
        // At two spaces a level, as in the nested list row, the indents alone would come to 2 * (0
        // + 1 + … + 198) = 39,402 characters. The limit is 4 * 1,791 + 4,096 = 11,260, so the row
        // passes only if deep indents are held back.
        for (int i = 0; i < 199; ++i)
            deepLists += u"<ul><li>я"_s;
        QTest::newRow("lists nested 199 deep") << deepLists << u"я"_s << 199;

        // Formatting left open over and over, with a link in each.
        QString formatting;
        // The counted letter is the Cyrillic one, so the Latin t in https does not add to the
        // 1,500.
        for (int i = 0; i < 1500; ++i)
            formatting += u"<b><i><a href=\"https://e.ru/%1\">т</a><p>"_s.arg(i);
        QTest::newRow("formatting left open") << formatting << u"т"_s << 1500;

        QString pictures;
        for (int i = 0; i < 3000; ++i)
            pictures += u"<li><a href=\"https://e.ru/\"><img alt=\"картинка\"></a><td>"_s;
        QTest::newRow("pictures, links and cells") << pictures << u"картинка"_s << 3000;
    }
    void twinStaysLinear()
    {
        QFETCH(QString, html);
        QFETCH(QString, kept);
        QFETCH(int, times);
        const QString text = HtmlToText::convert(html);
        QVERIFY2(text.size() <= 4 * html.size() + 4096,
            qPrintable(u"%1 characters of text from %2 of markup"_s.arg(text.size()).arg(html.size())));
        // An exact count catches both errors: more means that the parser's copies came through,
        // fewer that text was lost on the way to a short result.
        QCOMPARE(text.count(kept), times);
        QVERIFY(!text.endsWith(u"[…]"_s));
    }
};

QTEST_GUILESS_MAIN(TestHtmlToText)
#include "TestHtmlToText.moc"
