// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileFilter.h"

#include <QTest>

// Checks three helpers: turning "description|patterns" strings into Qt name filters, getting the
// description back out of a Qt filter, and adding a default extension to a path. Qt Test runs the
// private slots, and a slot with a _data twin runs once for each row the twin adds, with QFETCH
// picking up the columns by name.
class TestFileFilter : public QObject
{
    Q_OBJECT

private slots:
    void toQtNameFilters_data();
    void toQtNameFilters();
    void description();
    void withDefaultExtension_data();
    void withDefaultExtension();
};

void TestFileFilter::toQtNameFilters_data()
{
    QTest::addColumn<QString>("vcl");
    QTest::addColumn<QStringList>("qt");
    QTest::newRow("all files") << u"Все файлы (*.*)|*.*"_qs << QStringList { u"Все файлы (*.*) (*)"_qs };
    QTest::newRow("two pairs") << u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_qs
                               << QStringList { u"Текстовые документы (*.txt) (*.txt)"_qs,
                                      u"Все файлы (*.*) (*)"_qs };
    QTest::newRow("several patterns")
        << u"Документы|*.htm;*.html; *.mht"_qs << QStringList { u"Документы (*.htm *.html *.mht)"_qs };
    // A separator with nothing after it still makes a pair, so the filter matches everything; in
    // the next row "B" has no separator at all and yields no filter.
    QTest::newRow("empty patterns match all") << u"Всё|"_qs << QStringList { u"Всё (*)"_qs };
    QTest::newRow("dangling description dropped") << u"A|*.a|B"_qs << QStringList { u"A (*.a)"_qs };
    QTest::newRow("empty") << QString() << QStringList();
}

void TestFileFilter::toQtNameFilters()
{
    QFETCH(QString, vcl);
    QFETCH(QStringList, qt);
    QCOMPARE(FileFilter::toQtNameFilters(vcl), qt);
}

void TestFileFilter::description()
{
    // The first description ends in "(*.txt)" itself, so its Qt form has two bracketed groups and
    // just the last may be cut: "Текстовые документы (*.txt) (*.txt)" must give "Текстовые
    // документы (*.txt)".
    for (const QString &vcl : { u"Текстовые документы (*.txt)|*.txt"_qs, u"Документы|*.htm;*.html"_qs }) {
        const QString qt = FileFilter::toQtNameFilters(vcl).first();
        QCOMPARE(FileFilter::description(qt), vcl.section(QLatin1Char('|'), 0, 0));
    }
}

void TestFileFilter::withDefaultExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("result");
    QTest::newRow("added") << u"/tmp/отчет"_qs << u"txt"_qs << u"/tmp/отчет.txt"_qs;
    QTest::newRow("has extension") << u"/tmp/list.csv"_qs << u"txt"_qs << u"/tmp/list.csv"_qs;
    // The dot in "a.d" belongs to the folder, so the name "list" still counts as having no
    // extension and gets ".txt".
    QTest::newRow("dot in folder only") << u"/tmp/a.d/list"_qs << u"txt"_qs << u"/tmp/a.d/list.txt"_qs;
    QTest::newRow("no default") << u"/tmp/list"_qs << QString() << u"/tmp/list"_qs;
    QTest::newRow("empty name") << QString() << u"txt"_qs << QString();
}

void TestFileFilter::withDefaultExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, result);
    QCOMPARE(FileFilter::withDefaultExtension(name, ext), result);
}

QTEST_GUILESS_MAIN(TestFileFilter)
#include "TestFileFilter.moc"
