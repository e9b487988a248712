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

// Checks how InlinePictures::collect takes the pictures a letter names, from data: addresses and
// from files in the letter's folder, and puts cid: references in their place. initTestCase()
// writes one tree of small files that the other slots only read; refusedPictures() works from its
// subfolder letter, so that real files exist above the folder and must stay out of reach. Good
// letters are compared by markup, bytes and total size. Bad ones must give an error naming the
// reference, no pictures and the markup unchanged.
const QByteArray Png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("picture one");
// The words after the signature are no image data, so both constants pass as pictures by their
// first bytes alone: eight for PNG, six for GIF.
const QByteArray Gif = QByteArray("GIF89a") + QByteArray("picture two");

// The markup with every cid: reference written as "cid:#n", n the index of
// the picture it names, so expectations need not know the generated ids.
QString withIndexes(QString html, const QList<InlinePictures::Picture> &pictures)
{
    // An id is replaced wherever it occurs, so two references to one picture both turn into cid:#0
    // and the expected text shows that they share it. A cid: that belongs to no collected picture
    // stays as it is.
    for (qsizetype i = 0; i < pictures.size(); ++i)
        html.replace(u"cid:"_s + pictures.at(i).contentId, u"cid:#%1"_s.arg(i));
    return html;
}

} // namespace

// The slots have only the files under m_dir in common: each makes its own InlinePictures, so none
// depends on what another has collected.
class TestInlinePictures : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Only joins the name to the folder, whether or not the file exists. QTemporaryDir deletes the
    // folder with its contents when the test object is destroyed.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails, so they can
    // rely on the files being there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(u"img/sub dir"_s));
        QVERIFY(QDir(m_dir.path()).mkpath(u"letter"_s));
        // Two of the files in letter have a picture's name but not its contents: fake.png holds
        // text, and drawing.svg is markup. secret.png is a real picture that lies outside letter.
        for (const auto &[name, bytes] : { std::pair { u"img/logo.png"_s, Png },
                 { u"img/sub dir/фото.gif"_s, Gif }, { u"secret.png"_s, Png }, { u"letter/pic.png"_s, Png },
                 { u"letter/fake.png"_s, QByteArray("root:x:0:0:root:/root:/bin/bash\n") },
                 { u"letter/drawing.svg"_s, QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") } }) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        // The link lies inside letter and its target outside, so a check of the path as written
        // would let it through.
        QVERIFY(QFile::link(path(u"secret.png"_s), path(u"letter/link.png"_s)));
    }

    void referencesAreRewrittenInPlace_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QList<QByteArray>>("contents");

        const QString b64 = QString::fromLatin1(Gif.toBase64());

        QTest::newRow("quoting styles and case kept")
            << u"<P class=x>a</P><IMG  SRC = 'img/logo.png' alt=\"л\"><img src=img/logo.png>"_s
            << u"<P class=x>a</P><IMG  SRC = 'cid:#0' alt=\"л\"><img src=cid:#0>"_s << QList { Png };
        // The second name leaves img and comes back to it, which is allowed since it ends inside
        // the folder. Both names must give one picture with one id.
        QTest::newRow("two relative names of one file")
            << u"<img src=\"img/logo.png\"><img src=\"./img/../img/logo.png\">"_s
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Png };
        QTest::newRow("percent-encoded and plain names")
            << u"<img src=\"img/sub%20dir/%D1%84%D0%BE%D1%82%D0%BE.gif\"><img src=\"img/sub dir/фото.gif\">"_s
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Gif };
        // Pictures are the same when their bytes are, wherever they come from. The total here is
        // the 17 bytes of Gif, not 34.
        QTest::newRow("same bytes as data and as file")
            << u"<img src=\"data:image/gif;base64,%1\"><img src=\"img/sub dir/фото.gif\">"_s.arg(b64)
            << u"<img src=\"cid:#0\"><img src=\"cid:#0\">"_s << QList { Gif };
        // No file is called logo.png?v=1&w=2, so the row passes only if the part from the question
        // mark on is left out of the file name.
        QTest::newRow("entity in the value")
            << u"<img src=\"img/logo.png?v=1&amp;w=2\">"_s << u"<img src=\"cid:#0\">"_s << QList { Png };
        // img/logo.png does exist, so looking for its name alone would also change the comment,
        // the text, the script and the link.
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
        // Pictures are numbered in the order of the markup. The second name mixes %20 with plain
        // Cyrillic letters and still has to be found.
        QTest::newRow("background attribute")
            << u"<body background=\"img/logo.png\"><table><td background=img/sub%20dir/фото.gif>т</td></table>"_s
            << u"<body background=\"cid:#0\"><table><td background=cid:#1>т</td></table>"_s
            << QList { Png, Gif };
        // The letter Ж is one character in a QString but two bytes in UTF-8, so an offset counted
        // in bytes would land one character too far. The expected data holds a zero byte, hence
        // the explicit length of 8.
        QTest::newRow("percent data URI")
            << u"<p>Ж</p><img src=\"data:image/gif,GIF89a%00%01\">"_s << u"<p>Ж</p><img src=\"cid:#0\">"_s
            << QList { QByteArray("GIF89a\x00\x01", 8) };
        QTest::newRow("placeholder left for the check before the run")
            << u"<img src=\"{{Фото}}\"><img src=\"https://e.ru/{{id}}.png\">"_s
            << u"<img src=\"{{Фото}}\"><img src=\"https://e.ru/{{id}}.png\">"_s << QList<QByteArray>();
    }
    void referencesAreRewrittenInPlace()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QFETCH(QList<QByteArray>, contents);

        InlinePictures pictures;
        QString error;
        QVERIFY2(pictures.collect(html, m_dir.path(), &error), qPrintable(error));
        QCOMPARE(withIndexes(pictures.html(), pictures.pictures()), expected);
        QList<QByteArray> got;
        for (const InlinePictures::Picture &picture : pictures.pictures())
            got.append(picture.data);
        QCOMPARE(got, contents);
        qint64 total = 0;
        for (const QByteArray &bytes : contents)
            total += bytes.size();
        QCOMPARE(pictures.totalSize(), total);
        // The static function must reach the same sum from the markup alone, with a picture used
        // twice counted once.
        QCOMPARE(InlinePictures::totalSize(html, m_dir.path()), total);
    }

    void pictureDetails()
    {
        // The bytes must differ from Gif, or the two would be merged and the list would hold two
        // pictures instead of three.
        const QByteArray otherGif = QByteArray("GIF87a") + QByteArray("picture three");
        InlinePictures pictures;
        QString error;
        // The second address declares no type. The third declares one with a line break and a Bcc
        // line in it, which would become a header line of its own if it were copied into a header.
        QVERIFY2(pictures.collect(
                     u"<img src=\"img/logo.png\"><img src=\"data:;base64,%1\">"
                     u"<img src=\"data:image/x\r\nBcc: a;base64,%2\">"_s.arg(
                         QString::fromLatin1(Gif.toBase64()), QString::fromLatin1(otherGif.toBase64())),
                     m_dir.path(), &error),
            qPrintable(error));
        const auto &list = pictures.pictures();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).fileName, u"logo.png"_s);
        QCOMPARE(list.at(0).mimeType, QByteArray("image/png"));
        // The type is told by the bytes, and a name made to match.
        QCOMPARE(list.at(1).mimeType, QByteArray("image/gif"));
        QCOMPARE(list.at(1).fileName, u"picture1.gif"_s);
        // A declared type never reaches a header.
        QCOMPARE(list.at(2).mimeType, QByteArray("image/gif"));
        // The ids are generated, so only their form can be checked: one @ between runs of letters,
        // digits, dots and hyphens.
        QRegularExpression idForm(u"^[A-Za-z0-9.-]+@[A-Za-z0-9.-]+$"_s);
        QVERIFY(list.at(0).contentId != list.at(1).contentId);
        for (const auto &picture : list)
            QVERIFY2(idForm.match(picture.contentId).hasMatch(), qPrintable(picture.contentId));
    }

    // Only the user's own pictures travel: nothing else a letter, a table
    // or a received HTML file names on this computer ever goes out.
    void refusedPictures_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("mentioned");
        // This file is a genuine picture, so it can be refused only for where it lies or how it is
        // named, not for its contents.
        const QString secret = path(u"secret.png"_s);
        QTest::newRow("file URL") << u"<img src=\"%1\">"_s.arg(QUrl::fromLocalFile(secret).toString())
                                  << u"file:"_s;
        QTest::newRow("file URL to a system file")
            << u"<img src=\"file:///etc/passwd\">"_s << u"file:///etc/passwd"_s;
        QTest::newRow("absolute path") << u"<img src=\"%1\">"_s.arg(secret) << secret;
        QTest::newRow("absolute path as background")
            << u"<table><td background=\"/etc/passwd\">"_s << u"/etc/passwd"_s;
        QTest::newRow("out of the letter's folder") << u"<img src=\"../secret.png\">"_s << u"../secret.png"_s;
        // %2F decodes to a slash, so the folder check has to come after decoding:
        // img/../../secret.png leads from letter to the file above it.
        QTest::newRow("out of the folder, percent-encoded")
            << u"<img src=\"img/..%2F..%2Fsecret.png\">"_s << u"..%2F..%2Fsecret.png"_s;
        QTest::newRow("link out of the folder") << u"<img src=\"link.png\">"_s << u"link.png"_s;
        QTest::newRow("text named like a picture") << u"<img src=\"fake.png\">"_s << u"fake.png"_s;
        QTest::newRow("SVG file") << u"<img src=\"drawing.svg\">"_s << u"drawing.svg"_s;
        QTest::newRow("SVG data") << u"<img src=\"data:image/svg+xml,%3Csvg onload='x'%2F%3E\">"_s
                                  << u"data:image/svg+xml"_s;
        QTest::newRow("text declared a picture") << u"<img src=\"data:image/png;base64,%1\">"_s.arg(
            QString::fromLatin1(QByteArray("root:x:0:0").toBase64()))
                                                 << u"data:image/png"_s;
    }
    void refusedPictures()
    {
        QFETCH(QString, html);
        QFETCH(QString, mentioned);
        InlinePictures pictures;
        QString error;
        // pic.png is a good picture in this folder, so collect() meets one it can take before the
        // one it must refuse, and has to give up both.
        const QString full = u"<img src=\"pic.png\">"_s + html;
        QVERIFY(!pictures.collect(full, path(u"letter"_s), &error));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
        QVERIFY(!error.contains(u'\n'));
        QVERIFY(pictures.pictures().isEmpty());
        QCOMPARE(pictures.html(), full);
    }

    void unreadablePictureFails_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("baseFolder");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("missing file") << u"<img src=\"img/нет.png\">"_s << m_dir.path() << u"нет.png"_s;
        QTest::newRow("folder") << u"<img src=\"img\">"_s << m_dir.path() << u"img"_s;
        QTest::newRow("relative without a folder")
            << u"<img src=\"img/logo.png\">"_s << QString() << u"img/logo.png"_s;
        // @ is not in the base64 alphabet. QByteArray::fromBase64 skips such characters by
        // default, so the decoding has to be strict for this to fail.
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
        const QString letter = u"<img src=\"img/logo.png\">"_s + html;
        InlinePictures pictures;
        QString error;
        QVERIFY(!pictures.collect(letter, baseFolder, &error));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
        QVERIFY(pictures.pictures().isEmpty());
        QCOMPARE(pictures.html(), letter);
        // -1 keeps failure apart from 0, which is the total for a letter without pictures of its
        // own.
        QCOMPARE(InlinePictures::totalSize(letter, baseFolder), -1);
    }
};

QTEST_GUILESS_MAIN(TestInlinePictures)
#include "TestInlinePictures.moc"
