// SPDX-License-Identifier: GPL-3.0-or-later
#include "InlinePictures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Only the leading signature matters for telling the type; the text after it makes the contents of
// the two pictures differ. Each is compared byte for byte, 19 bytes here and 17 for the other.
const QByteArray Png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("picture one");
const QByteArray Gif = QByteArray("GIF89a") + QByteArray("picture two");

// The markup with every cid: reference written as "cid:#n", n the index of
// the picture it names, so expectations need not know the generated ids.
QString withIndexes(QString html, const QList<InlinePictures::Picture> &pictures)
{
    // With two pictures, the id of the first becomes #0 and that of the second #1, wherever they
    // occur in the markup.
    for (qsizetype i = 0; i < pictures.size(); ++i)
        html.replace(u"cid:"_s + pictures.at(i).contentId, u"cid:#%1"_s.arg(i));
    return html;
}

} // namespace

// Checks how InlinePictures turns picture references in a letter's markup into cid: references and
// gathers the bytes behind them. initTestCase() writes two small files into a temporary folder,
// which serves as the base folder for relative names; the data functions build their rows from the
// same folder, so they depend on it having run first.
class TestInlinePictures : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(u"img/sub dir"_s));
        // One name is plain ASCII, the other has a space and Cyrillic letters, so it can be
        // written both percent-encoded and as it is.
        for (const auto &[name, bytes] :
            { std::pair { u"img/logo.png"_s, Png }, { u"img/sub dir/фото.gif"_s, Gif } }) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
    }

    void referencesAreRewrittenInPlace_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QList<QByteArray>>("contents");

        // Fully encoded, so the reference holds no raw special characters even if the temporary
        // folder's own path does.
        const QString logoUrl = QUrl::fromLocalFile(path(u"img/logo.png"_s)).toString(QUrl::FullyEncoded);
        const QString logoPath = path(u"img/logo.png"_s);
        const QString b64 = QString::fromLatin1(Gif.toBase64());

        // Two references to one file share one picture, and everything around the value stays as
        // written: tag case, double space, spaces about the equals sign, and the quotes or their
        // absence.
        QTest::newRow("quoting styles and case kept")
            << u"<P class=x>a</P><IMG  SRC = 'img/logo.png' alt=\"л\"><img src=img/logo.png>"_s
            << u"<P class=x>a</P><IMG  SRC = 'cid:#0' alt=\"л\"><img src=cid:#0>"_s << QList { Png };
        // The third name walks out of img and back in, so names have to be compared after they are
        // resolved, not as text.
        QTest::newRow("file URL, absolute and relative name one file")
            << u"<img src=\"%1\"><img src=\"%2\"><img src=\"./img/../img/logo.png\">"_s.arg(logoUrl, logoPath)
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Png };
        QTest::newRow("percent-encoded and plain names")
            << u"<img src=\"img/sub%20dir/%D1%84%D0%BE%D1%82%D0%BE.gif\"><img src=\"img/sub dir/фото.gif\">"_s
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Gif };
        // Sharing goes by content too: a data URI and a file with equal bytes give one picture.
        QTest::newRow("same bytes as data and as file")
            << u"<img src=\"data:image/gif;base64,%1\"><img src=\"img/sub dir/фото.gif\">"_s.arg(b64)
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Gif };
        // The value still leads to logo.png although it carries a query with an escaped ampersand.
        QTest::newRow("entity in the value")
            << u"<img src=\"img/logo.png?v=1&amp;w=2\">"_s << u"<img src=\"cid:#0\">"_s << QList { Png };
        // The expected markup equals the input. Remote addresses, an existing cid:, an empty
        // value, and look-alikes in a comment, plain text, a script or a link must all stay as
        // they are and yield no picture.
        QTest::newRow("others untouched")
            << u"<img src=\"https://example.ru/a.png\"><img src=\"//cdn.example.ru/b.png\"><img "
               u"src=\"cid:abc\">"
               "<img src=\"\"><!-- <img src=\"img/logo.png\"> --><p>img src=\"img/logo.png\"</p>"
               "<script>var s = '<img src=\"img/logo.png\">';</script><a href=\"img/logo.png\">x</a>"_s
            << u"<img src=\"https://example.ru/a.png\"><img src=\"//cdn.example.ru/b.png\"><img "
               u"src=\"cid:abc\">"
               "<img src=\"\"><!-- <img src=\"img/logo.png\"> --><p>img src=\"img/logo.png\"</p>"
               "<script>var s = '<img src=\"img/logo.png\">';</script><a href=\"img/logo.png\">x</a>"_s
            << QList<QByteArray>();
        // Pictures are numbered in the order they appear. Here the total is 19 + 17 = 36 bytes.
        QTest::newRow("background attribute")
            << u"<body background=\"img/logo.png\"><table><td background=img/sub%20dir/фото.gif>т</td></table>"_s
            << u"<body background=\"cid:#0\"><table><td background=cid:#1>т</td></table>"_s
            << QList { Png, Gif };
        // Without ;base64 the data is percent-decoded, so %3Csvg%2F%3E becomes the six bytes of
        // <svg/>.
        QTest::newRow("percent data URI")
            << u"<p>Ж</p><img src=\"data:image/svg+xml,%3Csvg%2F%3E\">"_s << u"<p>Ж</p><img src=\"cid:#0\">"_s
            << QList { QByteArray("<svg/>") };
    }
    void referencesAreRewrittenInPlace()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QFETCH(QList<QByteArray>, contents);

        InlinePictures pictures;
        QString error;
        // The output parameter is passed only so that a failing row can print its reason.
        QVERIFY2(pictures.collect(html, m_dir.path(), &error), qPrintable(error));
        QCOMPARE(withIndexes(pictures.html(), pictures.pictures()), expected);
        QList<QByteArray> got;
        for (const InlinePictures::Picture &picture : pictures.pictures())
            got.append(picture.data);
        QCOMPARE(got, contents);
        // The total runs over the distinct pictures, so a file referenced twice in the markup
        // counts once.
        qint64 total = 0;
        for (const QByteArray &bytes : contents)
            total += bytes.size();
        QCOMPARE(pictures.totalSize(), total);
        // The static function gives the same total straight from the markup, with no object to
        // collect into.
        QCOMPARE(InlinePictures::totalSize(html, m_dir.path()), total);
    }

    void pictureDetails()
    {
        InlinePictures pictures;
        // Three sources in one letter: a file, a data URI with no type, and a data URI whose
        // declared type holds a line break and a header-like text.
        QVERIFY(pictures.collect(
            u"<img src=\"img/logo.png\"><img src=\"data:;base64,%1\"><img src=\"data:image/x\r\nBcc: a,xyz\">"_s
                .arg(QString::fromLatin1(Gif.toBase64())),
            m_dir.path()));
        const auto &list = pictures.pictures();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).fileName, u"logo.png"_s);
        QCOMPARE(list.at(0).mimeType, QByteArray("image/png"));
        // No declared type: told from the bytes, and a name made to match.
        QCOMPARE(list.at(1).mimeType, QByteArray("image/gif"));
        QCOMPARE(list.at(1).fileName, u"picture1.gif"_s);
        // A declared type that is not a plain type/subtype never reaches a header.
        QVERIFY(!list.at(2).mimeType.contains("Bcc"));
        QVERIFY(!list.at(2).mimeType.contains('\n'));
        // The id goes into a header as well as the markup, so it may hold only letters, digits,
        // dots and hyphens around a single at sign.
        QRegularExpression idForm(u"^[A-Za-z0-9.-]+@[A-Za-z0-9.-]+$"_s);
        QVERIFY(list.at(0).contentId != list.at(1).contentId);
        for (const auto &picture : list)
            QVERIFY2(idForm.match(picture.contentId).hasMatch(), qPrintable(picture.contentId));
    }

    void unreadablePictureFails_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("baseFolder");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("missing file") << u"<img src=\"img/нет.png\">"_s << m_dir.path() << u"нет.png"_s;
        // The path exists but names a folder, which has no bytes to send.
        QTest::newRow("folder") << u"<img src=\"img\">"_s << m_dir.path() << u"img"_s;
        // The file exists, but with no base folder a relative name cannot be resolved.
        QTest::newRow("relative without a folder")
            << u"<img src=\"img/logo.png\">"_s << QString() << u"img/logo.png"_s;
        // The marker promises base64, yet the data has none of its characters; this must count as
        // an error, not as an empty picture.
        QTest::newRow("broken base64")
            << u"<img src=\"data:image/png;base64,@@@\">"_s << m_dir.path() << u"data:"_s;
        QTest::newRow("data without comma")
            << u"<img src=\"data:image/png\">"_s << m_dir.path() << u"data:"_s;
    }
    void unreadablePictureFails()
    {
        QFETCH(QString, html);
        QFETCH(QString, baseFolder);
        QFETCH(QString, mentioned);
        // A readable picture before the bad one must not leave half a result.
        const QString letter = u"<img src=\"%1\">"_s.arg(path(u"img/logo.png"_s)) + html;
        // The good picture is named by its absolute path, so it can be read even in the row
        // without a base folder, and the failure comes from the second reference.
        InlinePictures pictures;
        QString error;
        QVERIFY(!pictures.collect(letter, baseFolder, &error));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
        QVERIFY(pictures.pictures().isEmpty());
        // After a failure html() gives the letter back unchanged, without the first reference
        // rewritten.
        QCOMPARE(pictures.html(), letter);
        // -1 marks the failure, since 0 is the proper total for a letter without pictures.
        QCOMPARE(InlinePictures::totalSize(letter, baseFolder), -1);
    }
};

QTEST_GUILESS_MAIN(TestInlinePictures)
#include "TestInlinePictures.moc"
