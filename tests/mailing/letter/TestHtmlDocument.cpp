// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoundedChild.h"
#include "HtmlDocument.h"
#include "HtmlToText.h"
#include "InlinePictures.h"
#include "LetterFormatting.h"

#include <QTest>

#include <gumbo.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray result;
    for (int i = 0; i < times; ++i)
        result += QByteArray(piece).replace("%1", QByteArray::number(i));
    return result;
}

// How deep gumbo's tree nests the letter's elements (html, head and body not
// counted), walked without recursion.
int parsedDepth(const QByteArray &html)
{
    GumboOutput *output
        = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    int deepest = 0;
    QList<std::pair<const GumboNode *, int>> stack { { output->root, 0 } };
    while (!stack.isEmpty()) {
        const auto [node, depth] = stack.takeLast();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboTag tag = node->v.element.tag;
        const bool counted = tag != GUMBO_TAG_HTML && tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_BODY;
        deepest = std::max(deepest, depth + (counted ? 1 : 0));
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.append({ static_cast<const GumboNode *>(children.data[i]), depth + (counted ? 1 : 0) });
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return deepest;
}

} // namespace

// The bounds on parsing an HTML letter: the scan that estimates its depth
// before gumbo runs, and the refusal of letters nesting too deep.
class TestHtmlDocument : public QObject
{
    Q_OBJECT

private slots:
    void depthScanFollowsTheParser_data()
    {
        QTest::addColumn<QByteArray>("html");
        // How much deeper the scan may count than the tree is.
        QTest::addColumn<int>("slack");
        QTest::newRow("a plain letter") << QByteArray(
            "<!DOCTYPE html><html><head><style>p > b {}</style><title>x</title></head><body>"
            "<p>Здравствуйте, <b>{{Имя}}</b>!</p><table><tr><td><img src=a.png><br></td></tr></table>"
            "<!-- <div><div><div> --></body></html>")
                                        << 4;
        QTest::newRow("paragraphs never closed") << repeated("<p>абзац %1", 60) << 4;
        QTest::newRow("list items never closed") << "<ul>" + repeated("<li>пункт", 60) << 4;
        QTest::newRow("lists nested in items") << repeated("<ul><li>x", 30) << 4;
        QTest::newRow("rows and cells never closed") << "<table>" + repeated("<tr><td>a<td>b", 40) << 4;
        QTest::newRow("tables in cells") << repeated("<table><tr><td>", 30) << 4;
        QTest::newRow("headings, definitions, options")
            << repeated("<h1>a<h2>b<dl><dt>c<dd>d<dt>e</dl><select><option>f<optgroup><option>g</select>", 30)
            << 4;
        QTest::newRow("a link in a link") << repeated("<a href=x>ссылка %1", 40) << 4;
        QTest::newRow("fonts left open, each its own") << repeated("<p><font color=\"#%1\">текст", 40) << 4;
        QTest::newRow("fonts left open, all alike") << repeated("<p><font face=Arial>текст", 60) << 4;
        QTest::newRow("formatting closed by a block, opened again")
            << repeated("<div><b id=%1>x</div>", 40) << 4;
        QTest::newRow("an end tag out of scope is ignored") << repeated("<div><table></div>", 30) << 100;
        QTest::newRow("unknown elements, unknown end tags") << repeated("<x-a><x-b>y</x-c>", 30) << 4;
        // A new item closes the open one only up to a heading or another
        // special element above it.
        QTest::newRow("items under headings stay open")
            << repeated("<dd><h1><v>a<dd><h2><v>b<li><h3><x-a>c", 20) << 4;
        QTest::newRow("\"/>\" on HTML elements opens them") << repeated("<div/>", 40) << 4;
        QTest::newRow("\"/>\" closes inside svg")
            << "<svg>" + repeated("<path d=\"M0\"/><g/>", 40) + "</svg>" << 4;
        QTest::newRow("quotes that open no value")
            << repeated("<div><img alt=a\"b title=\"c\"d=\"e><div x=\"y\"z=1 w=\"v'>", 20) << 4;
        QTest::newRow("\"/>\" after an unquoted value opens the element")
            << "<svg>" + repeated("<g id=a/><path d=\"M0\"/>", 40) << 4;
        QTest::newRow("comments closed at once, or by --!>")
            << repeated("<div><!--><div><!---><div><!-- x --!><div><!-- <p> -->", 20) << 4;
        QTest::newRow("markup inside script and textarea") << "<script>" + repeated("<div>", 50)
                + "</script><textarea>" + repeated("<div>", 50)
                + "</TEXTAREA><p>x" << 4;
        QTest::newRow("documents one after another")
            << repeated("<html><body><div>письмо</div></body></html>", 30) << 4;
        // Misnested formatting, as the parser's adoption agency moves it: a
        // block opened in a link stays open when the next link ends the
        // first; a bold ended in a paragraph closes nothing; formatting in
        // between is copied around the block.
        QTest::newRow("links around blocks") << repeated("<a href=\"#\"><div>", 40) << 4;
        QTest::newRow("bold ended inside a paragraph") << repeated("<b><p>текст</b></p>", 60) << 4;
        QTest::newRow("formatting ended across blocks") << repeated("<b><i><div><s><u><p>x</b>", 30) << 4;
        // Text (a line break too) opens the closed bold again, where the
        // next paragraph then goes.
        QTest::newRow("bold left open, line breaks between paragraphs")
            << repeated("<p><b>Имя:</p>\n<p>{{Имя}}</p>", 60) << 4;
        QTest::newRow("a link in svg is svg's own") << "<svg>" + repeated("<a><g>", 40) << 4;
        QTest::newRow("</form> leaves what it holds open") << repeated("<form><div></form>", 40) << 4;
        QTest::newRow("cells right in a template") << repeated("<template><td>", 40) << 4;
        QTest::newRow("a list box ignores other tags") << repeated("<select><div><b>", 40) << 4;
        QTest::newRow("ruby text ends the open item") << repeated("<ruby><li><rt><span>", 40) << 4;
        QTest::newRow("a table's end in a caption ends the caption")
            << repeated("<template><caption><h1><math></table>", 40) << 4;
    }
    // The scan counts no less than gumbo's tree (so that a letter it passes
    // does not take gumbo long), and hardly more, so that no ordinary letter
    // is refused. An end tag that the parser ignores in a table is the known
    // case where it counts more.
    void depthScanFollowsTheParser()
    {
        QFETCH(QByteArray, html);
        QFETCH(int, slack);
        const int parsed = parsedDepth(html);
        const int scanned = HtmlDocument::nestingDepth(html, 100000);
        QVERIFY2(scanned >= parsed && scanned <= parsed + slack,
            qPrintable(u"scanned %1, parsed %2"_s.arg(scanned).arg(parsed)));
    }

    void tooDeepIsRefused_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<bool>("refused");
        // Once a gumbo assertion after a minute and 6 GB.
        QTest::newRow("20,000 unclosed lists and items (160 KB)")
            << "<html><body>" + repeated("<ul><li>", 20000) + "</body></html>" << true;
        // Once 206 s.
        QTest::newRow("100,000 nested div (1.1 MB)")
            << repeated("<div>", 100000) + "x" + repeated("</div>", 100000) << true;
        // The scan once counted 4 here, and gumbo's tree was 411 deep.
        QTest::newRow("links around blocks, 411 deep")
            << repeated("<a><div>", HtmlDocument::MaxDepth + 10) << true;
        // Table parts in templates get implied sections and rows the scan
        // does not count: 301 where the tree is 599 deep. The tree decides.
        QTest::newRow("table parts in templates, 599 deep")
            << repeated("<td><template><caption><s>", 150) << true;
        QTest::newRow("as deep as allowed")
            << repeated("<div>", HtmlDocument::MaxDepth - 1) + "<b>слово</b>" << false;
        QTest::newRow("a megabyte of flat letter") << repeated(
            "<p style=\"color:red\">Строка %1 <b>жирно</b> <a href=\"https://e.ru/\">ссылка</a></p>", 12000)
                                                   << false;
    }
    // A letter beyond the depth is refused where letters are checked before
    // a run (the pictures), with what to do; its twin and formatting checks
    // stay quick and shallow.
    void tooDeepIsRefused()
    {
        QFETCH(QByteArray, html);
        QFETCH(bool, refused);
        const QString letter = QString::fromUtf8(html);
        const BoundedChild::Outcome outcome = BoundedChild::run(512 * 1024 * 1024, [&] {
            InlinePictures pictures;
            QString error;
            const bool collected = pictures.collect(letter, QString(), &error);
            const QString twin = HtmlToText::convert(letter);
            LetterFormatting::isFormatted(letter);
            const bool parsed = HtmlDocument(html).output() != nullptr;
            if (refused)
                return !parsed && !collected && error == HtmlDocument::tooDeep() && twin.isEmpty();
            return parsed && collected && !twin.isEmpty();
        });
        QCOMPARE(outcome, BoundedChild::Passed);
    }
};

QTEST_GUILESS_MAIN(TestHtmlDocument)
#include "TestHtmlDocument.moc"
