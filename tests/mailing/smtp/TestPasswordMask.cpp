// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordMask.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks that a password is replaced by *** in text exchanged with a mail server, whether it
// stands there in the clear or in base64. Each row gives a password, a text and the expected
// result to a single static call. The rows also fix the limits: very short passwords are left
// alone outside an AUTH PLAIN blob, and words that do not carry the password stay readable.
class TestPasswordMask : public QObject
{
    Q_OBJECT

private slots:
    void apply_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Mixes Latin and Cyrillic letters, so the base64 form matches only if it is made from the
        // UTF-8 bytes.
        const QString longPassword = u"s3cret-Пароль"_s;
        const QString longBase64 = QString::fromLatin1(longPassword.toUtf8().toBase64());
        const QString plainBlob
            = QString::fromLatin1(QByteArray("\0user\0" + longPassword.toUtf8()).toBase64());
        // The literal macro keeps the NUL bytes, where a plain C string would end at the first.
        // The 5 stands in a piece of its own because "\05" would be read as one octal escape.
        const QString shortBlob = QString::fromLatin1(QByteArrayLiteral("\0user\0"
                                                                        "5")
                                                          .toBase64());

        // A one-character password would blank out reply codes.
        QTest::newRow("short password, reply code")
            << u"5"_s << u"535 5.7.8 Authentication failed"_s << u"535 5.7.8 Authentication failed"_s;
        // NQ== is the base64 of "5". So short a word could easily occur by chance, so it stays.
        QTest::newRow("short password, its base64 alone") << u"5"_s << u"334 NQ=="_s << u"334 NQ=="_s;
        // Here the short password is hidden after all: the whole blob gives way to ***, not just a
        // part of it.
        QTest::newRow("short password inside AUTH PLAIN")
            << u"5"_s << u"AUTH PLAIN "_s + shortBlob << u"AUTH PLAIN ***"_s;
        QTest::newRow("long password in the clear")
            << longPassword << u"Сервер отказал: 535 bad password "_s + longPassword + u"."_s
            << u"Сервер отказал: 535 bad password ***."_s;
        QTest::newRow("long password as AUTH LOGIN answer")
            << longPassword << u"sent "_s + longBase64 + u" ok"_s << u"sent *** ok"_s;
        QTest::newRow("long password inside AUTH PLAIN")
            << longPassword << u"AUTH PLAIN "_s + plainBlob << u"AUTH PLAIN ***"_s;
        // Only the second word is the password's base64; the first must survive so that the
        // server's prompt can still be read.
        QTest::newRow("other base64 words stay")
            << longPassword << u"334 VXNlcm5hbWU6 and "_s + longBase64 << u"334 VXNlcm5hbWU6 and ***"_s;
        // Four characters are enough for masking, both as they stand and as the base64 word
        // YWJjZA==.
        QTest::newRow("four characters are masked")
            << u"abcd"_s << u"got abcd and YWJjZA=="_s << u"got *** and ***"_s;
        // An empty string can be found at every position, so replacing it blindly would scatter
        // *** through the text.
        QTest::newRow("no password") << QString() << u"535 5.7.8"_s << u"535 5.7.8"_s;
    }
    void apply()
    {
        QFETCH(QString, password);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PasswordMask::apply(text, password), expected);
    }
};

QTEST_GUILESS_MAIN(TestPasswordMask)
#include "TestPasswordMask.moc"
