// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrustStore.h"
#include "ConnectionSecurity.h"
#include "FileIo.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks how accepted certificates are kept and how their text forms are read. Fingerprints and
// security names go through their parsers and, where accepted, back to their canonical text. The
// store is filled, saved and read again by a second object, so that what is compared comes from
// the file, and it is also given damaged files. The tests share one temporary directory but use
// different file names in it.
Q_DECLARE_METATYPE(ConnectionSecurity)

namespace {

// The pin depends on the fill character alone, so certificate(u"x"_s, 0, 'c').pin can serve as the
// expected pin for whatever host was stored with 'c'.
CertificateDetails certificate(const QString &host, int port, char fill)
{
    CertificateDetails d;
    d.host = host;
    d.port = port;
    d.subject = u"CN=%1"_s.arg(host);
    d.validUntil = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    d.pin.sha256 = QByteArray(32, fill);
    // One character further than the certificate's digest, 'b' for 'a', so that mixing up the two
    // digests would show.
    d.pin.publicKeySha256 = QByteArray(32, char(fill + 1));
    return d;
}

} // namespace

// The accepted certificates and the values the settings file and the command
// line spell out: pins, fingerprints, security names.
class TestCertificateTrustStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void fingerprintText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // 16 digits four times are 64 hex digits, the 32 bytes of a SHA-256 digest.
        const QString hex = u"0123456789abcdef"_s.repeated(4);
        QTest::newRow("bare lower case") << hex << true;
        QTest::newRow("openssl form")
            << QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toHex(':').toUpper()) << true;
        QTest::newRow("blanks around") << u"  "_s + hex + u" "_s << true;
        QTest::newRow("one digit short") << hex.chopped(1) << false;
        QTest::newRow("one digit long") << hex + u"0"_s << false;
        QTest::newRow("not hex") << hex.chopped(1) + u"g"_s << false;
        // Still 64 characters long, and Unicode counts the last one as a digit. A check of the
        // length or of QChar::isDigit() alone would let it through.
        QTest::newRow("full-width digit") << hex.chopped(1) + QChar(0xFF10) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void fingerprintText()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // Starts as the opposite of what is expected, so the test fails if fromFingerprint() does
        // not set it.
        bool parsed = !ok;
        const CertificatePin pin = CertificatePin::fromFingerprint(text, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(pin.isEmpty(), !ok);
        if (ok) {
            QCOMPARE(pin.sha256, QByteArray::fromHex(u"0123456789abcdef"_s.repeated(4).toLatin1()));
            // Whichever form was read, the pin is written in one: upper case, with colons between
            // the bytes.
            QCOMPARE(pin.fingerprintText(),
                u"01:23:45:67:89:AB:CD:EF"_s + u":01:23:45:67:89:AB:CD:EF"_s.repeated(3));
        }
    }

    void securityNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<ConnectionSecurity>("security");
        QTest::newRow("auto") << u"auto"_s << true << ConnectionSecurity::Auto;
        QTest::newRow("starttls") << u"starttls"_s << true << ConnectionSecurity::StartTls;
        QTest::newRow("tls, any case, blanks") << u" TLS "_s << true << ConnectionSecurity::ImplicitTls;
        QTest::newRow("none") << u"none"_s << true << ConnectionSecurity::None;
        // Rows that fail expect StartTls because that is the value securityNames() presets. It
        // shows that the parser did not touch its output.
        QTest::newRow("ssl is not a name") << u"ssl"_s << false << ConnectionSecurity::StartTls;
        QTest::newRow("empty") << QString() << false << ConnectionSecurity::StartTls;
    }
    void securityNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(ConnectionSecurity, security);
        ConnectionSecurity parsed = ConnectionSecurity::StartTls; // left alone on failure
        QCOMPARE(parseConnectionSecurity(text, &parsed), ok);
        QCOMPARE(parsed, security);
        if (ok)
            QCOMPARE(connectionSecurityName(security), text.trimmed().toLower());
    }

    void pinsSurviveASaveAndAreKeptPerHostAndPort()
    {
        // The store's place follows from the settings file's name: "tarnwick.ini" leads to a
        // directory "tarnwick" beside it.
        const QString path = CertificateTrustStore::pathBeside(m_dir.filePath(u"tarnwick.ini"_s));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath() + u"/tarnwick"_s);
        CertificateTrustStore store(path);
        QVERIFY(store.load()); // a missing file is an empty store
        store.trust(certificate(u"Mail.Example.org"_s, 465, 'a'));
        store.trust(certificate(u"mail.example.org"_s, 587, 'b'));
        store.trust(certificate(u"mail.example.org"_s, 465, 'c')); // replaces the first
        QString error;
        QVERIFY2(store.save(&error), qPrintable(error));

        CertificateTrustStore reread(path);
        QVERIFY2(reread.load(&error), qPrintable(error));
        // Three certificates were trusted but two entries remain. Host names are compared without
        // regard to case, so the third call met the entry of the first on port 465.
        QCOMPARE(reread.entries().size(), 2);
        QCOMPARE(reread.pinFor(u"MAIL.example.org"_s, 465), certificate(u"x"_s, 0, 'c').pin);
        QCOMPARE(reread.pinFor(u"mail.example.org"_s, 587), certificate(u"x"_s, 0, 'b').pin);
        // A pin holds for its port only. The same host on port 25 has none.
        QVERIFY(reread.pinFor(u"mail.example.org"_s, 25).isEmpty());
        QVERIFY(reread.pinFor(u"other.example.org"_s, 465).isEmpty());

        reread.forget(u"mail.example.org"_s, 587);
        QVERIFY(reread.pinFor(u"mail.example.org"_s, 587).isEmpty());
    }

    void damagedFileTrustsNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loads");
        QTest::newRow("not JSON") << QByteArray("{certificates") << false;
        QTest::newRow("no list") << QByteArray("{\"x\": 1}") << false;
        // An entry whose pin cannot be read is dropped, the others stay.
        QTest::newRow("short fingerprint")
            << QByteArray("{\"certificates\": [{\"host\": \"h\", \"port\": 25, \"sha256\": \"AB:CD\"}]}")
            << true;
        // The fingerprint is well formed here, so port 0 is the only reason to drop the entry. The
        // file as a whole still loads.
        QTest::newRow("bad port") << QByteArray(
            "{\"certificates\": [{\"host\": \"h\", \"port\": 0, \"sha256\": \""
            + QByteArray(32, 'a').toHex(':') + "\"}]}")
                                  << true;
    }
    void damagedFileTrustsNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loads);
        const QString path = m_dir.filePath(u"damaged.json"_s);
        // All rows write to the same path, each replacing the file of the row before.
        QVERIFY(FileIo::writeAtomically(path, content));
        CertificateTrustStore store(path);
        QString error;
        QCOMPARE(store.load(&error), loads);
        // A message is expected exactly when loading fails. A dropped entry alone gives none.
        QCOMPARE(error.isEmpty(), loads);
        QVERIFY(store.entries().isEmpty());
        QVERIFY(store.pinFor(u"h"_s, 25).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCertificateTrustStore)
#include "TestCertificateTrustStore.moc"
