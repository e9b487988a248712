// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportText.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks that oneLine() makes text fit on one report line by putting a space in place of each
// control character, line separator and direction mark, leaving other text as it is.
class TestReportText : public QObject
{
    Q_OBJECT

private slots:
    void oneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << u"Иван Петров <ivan@почта.рф>"_s << u"Иван Петров <ivan@почта.рф>"_s;
        // CR and LF each become a space, hence the two before ">"; left in, they would let the
        // cell pass for a stamped line of the report.
        QTest::newRow("a cell that writes a line of its own")
            << u"ivan@example.ru\r\n> [01.01.2026 10:00:00] Отправка произведена успешно"_s
            << u"ivan@example.ru  > [01.01.2026 10:00:00] Отправка произведена успешно"_s;
        QTest::newRow("controls") << u"a\tb\u0000c\u001bd\u007fe\u0085f"_s << u"a b c d e f"_s;
        QTest::newRow("unicode line breaks") << u"a\u2028b\u2029c"_s << u"a b c"_s;
        // U+202E makes the text after it display right to left, up to U+202C.
        QTest::newRow("text turned around") << u"a\u202Eexe.txt\u202Cb"_s << u"a exe.txt b"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void oneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(ReportText::oneLine(text), line);
    }
};

QTEST_GUILESS_MAIN(TestReportText)
#include "TestReportText.moc"
