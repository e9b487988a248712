// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterFormatting.h"
#include "LetterParts.h"
#include "MailMessage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// What the preview and the question before a run read from a letter: the
// parts of the composed letter, and whether its markup is formatted.
class TestLetterParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Goes from MailMessage through the rendered bytes to LetterParts, so it covers both composing
    // and reading. The sender, recipient and body are set before render(), and wireBytes() is read
    // after it.
    void htmlLetterGivesItsMarkupAndPictures()
    {
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("picture");
        QFile file(m_dir.filePath(u"logo.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        // QFile buffers what is written, so the file is closed before setBody() is given the
        // folder to find it in.
        file.close();

        MailMessage message;
        QVERIFY(message.setFrom(u"a@example.ru"_s, QString()));
        QVERIFY(message.addRecipient(u"b@example.ru"_s, QString()));
        QVERIFY(message.setBody(
            u"<p>Привет, <b>мир</b></p><img src=\"logo.png\" alt=\"лого\">"_s, true, m_dir.path()));
        QVERIFY(message.render());

        const LetterParts parts = LetterParts::read(message.wireBytes());
        QVERIFY(parts.isHtml());
        QVERIFY2(parts.html().contains(u"<b>мир</b>"_s), qPrintable(parts.html()));
        // These letters all fit windows-1251. The plain letter in the next slot has Chinese
        // characters that do not, and is expected in utf-8.
        QCOMPARE(parts.charset(), u"windows-1251"_s);
        QVERIFY2(parts.text().startsWith(u"Привет, мир"_s), qPrintable(parts.text()));
        QCOMPARE(parts.pictures().size(), 1);
        // The keys are bare ids without cid:, and the same id must tie the reference in the markup
        // to the picture's bytes.
        const QString id = parts.pictures().keys().first();
        QVERIFY2(parts.html().contains(u"cid:"_s + id), qPrintable(parts.html()));
        QCOMPARE(parts.pictures().value(id), png);
        // Two words beside one picture count as mostly pictures.
        QVERIFY(parts.isMostlyPictures());
    }

    // This letter is given no recipient, and render() still has to succeed.
    void plainLetterGivesItsText()
    {
        MailMessage message;
        QVERIFY(message.setFrom(u"a@example.ru"_s, QString()));
        QVERIFY(message.setBody(u"Привет — 你好"_s, false));
        QVERIFY(message.render());
        const LetterParts parts = LetterParts::read(message.wireBytes());
        QVERIFY(!parts.isHtml());
        QCOMPARE(parts.text().trimmed(), u"Привет — 你好"_s);
        QCOMPARE(parts.charset(), u"utf-8"_s);
        QVERIFY(parts.pictures().isEmpty());
        QVERIFY(!parts.isMostlyPictures());
    }

    // From empty input read() must still return an object that can be asked for its parts.
    void unreadableLetterGivesNothing()
    {
        const LetterParts parts = LetterParts::read(QByteArray());
        QVERIFY(!parts.isHtml());
        QVERIFY(parts.text().isEmpty());
    }

    void formatting_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("formatted");
        QTest::newRow("empty") << QString() << false;
        // Paragraphs, divs, line breaks and the charset tag do not count as formatting.
        QTest::newRow("typed text")
            << u"<head><meta charset=\"utf-8\"></head><body><p>Привет</p><div>мир<br></div></body>"_s
            << false;
        // Only an href makes an anchor count; the link row below differs in that.
        QTest::newRow("anchor without href") << u"<p><a name=\"x\">Привет</a></p>"_s << false;
        QTest::newRow("picture") << u"<p><img src=\"a.png\"></p>"_s << true;
        QTest::newRow("link") << u"<a href=\"https://example.ru\">сайт</a>"_s << true;
        QTest::newRow("bold") << u"<p>Привет, <b>мир</b></p>"_s << true;
        QTest::newRow("italic") << u"<p><i>мир</i></p>"_s << true;
        QTest::newRow("font") << u"<font face=\"Arial\">мир</font>"_s << true;
        QTest::newRow("style") << u"<span style=\"color: red\">мир</span>"_s << true;
        QTest::newRow("list") << u"<ul><li>один</li></ul>"_s << true;
        QTest::newRow("table") << u"<table><tr><td>1</td></tr></table>"_s << true;
        // The paragraph has no formatting of its own, so the style sheet in the head has to be
        // enough.
        QTest::newRow("style sheet") << u"<head><style>p{color:red}</style></head><p>мир</p>"_s << true;
        QTest::newRow("unclosed bold") << u"<p>Привет, <b>мир"_s << true;
    }
    void formatting()
    {
        QFETCH(QString, html);
        QFETCH(bool, formatted);
        QCOMPARE(LetterFormatting::isFormatted(html), formatted);
    }

private:
    // The folder is deleted with its files when the test object is destroyed.
    QTemporaryDir m_dir;
};

// The macro supplies main() with a QCoreApplication and no GUI. The class with Q_OBJECT is defined
// in a .cpp file, so its .moc has to be included after it.
QTEST_GUILESS_MAIN(TestLetterParts)
#include "TestLetterParts.moc"
