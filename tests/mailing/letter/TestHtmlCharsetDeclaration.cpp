// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlCharsetDeclaration.h"

#include <QTest>

// Checks that HtmlCharsetDeclaration::rewrite puts a new charset name into the meta tags of a
// letter and leaves the rest of the markup as it was. Qt Test runs rewrite() once for each row
// that rewrite_data() adds, with windows-1251 as the new name each time. Whole strings are
// compared, so a change in quotes, letter case or spacing fails as well.
class TestHtmlCharsetDeclaration : public QObject
{
    Q_OBJECT

private slots:
    void rewrite_data();
    void rewrite();
};

void TestHtmlCharsetDeclaration::rewrite_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("meta charset quoted")
        << u"<head><meta charset=\"utf-8\"></head>"_qs << u"<head><meta charset=\"windows-1251\"></head>"_qs;
    QTest::newRow("meta charset bare") << u"<META CHARSET=UTF-8>"_qs << u"<META CHARSET=windows-1251>"_qs;
    QTest::newRow("http-equiv")
        << u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"_qs
        << u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"_qs;
    QTest::newRow("self-closing") << u"<meta charset='utf-8'/>"_qs << u"<meta charset='windows-1251'/>"_qs;
    QTest::newRow("two tags")
        << u"<meta charset=utf-8><meta http-equiv=x content='a;charset=gbk'>"_qs
        << u"<meta charset=windows-1251><meta http-equiv=x content='a;charset=windows-1251'>"_qs;
    // Here charset= stands in running text and, in the next row, in an attribute of a link: a
    // plain search and replace over the markup would change both.
    QTest::newRow("text outside tags kept")
        << u"<p>charset=utf-8 is a setting</p>"_qs << u"<p>charset=utf-8 is a setting</p>"_qs;
    QTest::newRow("other tag kept") << u"<a title=\"charset=utf-8\">x</a>"_qs
                                    << u"<a title=\"charset=utf-8\">x</a>"_qs;
    QTest::newRow("no declaration") << u"<p>Привет</p>"_qs << u"<p>Привет</p>"_qs;
}

void TestHtmlCharsetDeclaration::rewrite()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(HtmlCharsetDeclaration::rewrite(html, u"windows-1251"_qs), expected);
}

QTEST_GUILESS_MAIN(TestHtmlCharsetDeclaration)
#include "TestHtmlCharsetDeclaration.moc"
