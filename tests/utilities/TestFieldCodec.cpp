// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace FieldCodec;

namespace {

// Builds a table string from 6-bit positions.
QByteArray fromPositions(std::initializer_list<int> positions)
{
    QByteArray result;
    // Positions must lie in 0 to 63; the index is not checked. Using positions keeps the tables
    // below independent of which characters FieldAlphabet holds.
    for (int p : positions)
        result.append(FieldAlphabet[p]);
    return result;
}

} // namespace

// Checks the alphabet first, then encoding and decoding against values worked out by hand, and
// last both together on random bytes.
class TestFieldCodec : public QObject
{
    Q_OBJECT

private slots:
    void alphabetIsSafeForIniValues();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void roundTripsRandomBytes();
};

void TestFieldCodec::alphabetIsSafeForIniValues()
{
    const QByteArray alphabet(FieldAlphabet);
    QCOMPARE(alphabet.size(), 64);
    // Decoding needs a distinct character for each of the 64 values of 6 bits; a duplicate would
    // shrink the set.
    QCOMPARE(QSet<char>(alphabet.begin(), alphabet.end()).size(), 64);
    for (const char c : alphabet) {
        QVERIFY2(c > ' ' && c < 127, "printable ASCII only");
        QVERIFY2(!QByteArray("\"'=;#[]\\").contains(c), "no character an INI reader treats specially");
    }
}

void TestFieldCodec::encode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("abc") << QByteArray("abc") << fromPositions({ 24, 22, 9, 35 });
    // The byte 0x61 is 01100001: the first six bits 011000 give 24, the remaining 01 is filled
    // with zeros to 010000, which is 16. No padding character follows.
    QTest::newRow("a") << QByteArray("a") << fromPositions({ 24, 16 });
    QTest::newRow("ab") << QByteArray("ab") << fromPositions({ 24, 22, 8 });
    QTest::newRow("0xFF") << QByteArray("\xff") << fromPositions({ 63, 48 });
    // The explicit length is needed because the plain constructor would stop at the NUL and give
    // an empty array.
    QTest::newRow("NUL kept") << QByteArray("\0", 1) << fromPositions({ 0, 0 });
    QTest::newRow("four bytes give six") << QByteArray("abca") << fromPositions({ 24, 22, 9, 35, 24, 16 });
}

void TestFieldCodec::encode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoded);
    QCOMPARE(FieldCodec::encodeField(bytes), encoded);
}

void TestFieldCodec::decode_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("abc") << fromPositions({ 24, 22, 9, 35 }) << QByteArray("abc");
    QTest::newRow("0xFF") << fromPositions({ 63, 48 }) << QByteArray("\xff");
    // One character carries 6 bits, too few for a byte.
    QTest::newRow("one character") << fromPositions({ 24 }) << QByteArray();
    QTest::newRow("two characters") << fromPositions({ 24, 16 }) << QByteArray("a");
    // 31 is 011111: its first two bits complete the byte 0x61 and the other four are ignored, so
    // the result equals that of 16.
    QTest::newRow("fill bits not checked") << fromPositions({ 24, 31 }) << QByteArray("a");
    QTest::newRow("starts outside table") << QByteArray("!") + fromPositions({ 24, 16 }) << QByteArray();
    // What was decoded before the foreign character is kept and all after it is dropped, valid or
    // not.
    QTest::newRow("stops at outside character") << fromPositions({ 24, 22, 9, 35 }) + QByteArray("*")
            + fromPositions({ 24, 16 }) << QByteArray("abc");
    // Five characters hold 30 bits: 24 make three bytes and the last 6 are left over.
    QTest::newRow("4m+1 last contributes nothing")
        << fromPositions({ 24, 22, 9, 35, 24 }) << QByteArray("abc");
}

void TestFieldCodec::decode()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, bytes);
    QCOMPARE(FieldCodec::decodeField(encoded), bytes);
}

void TestFieldCodec::roundTripsRandomBytes()
{
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(20261215);
    // Lengths 0 to 299 cover all three remainders of a division by 3, where the encoded ending
    // differs.
    for (int length = 0; length < 300; ++length) {
        for (int round = 0; round < 8; ++round) {
            QByteArray bytes(length, Qt::Uninitialized);
            for (char &b : bytes)
                b = static_cast<char>(random.bounded(256));
            const QByteArray encoded = encodeField(bytes);
            // This is the bit count divided by 6 and rounded up: 4 bytes give (32 + 5) / 6 = 6
            // characters.
            QCOMPARE(encoded.size(), (length * 8 + 5) / 6);
            QCOMPARE(FieldCodec::decodeField(encoded), bytes);
        }
    }
    const QByteArray cyrillic = u"Привет, мир — ёЁ"_qs.toUtf8();
    QCOMPARE(QString::fromUtf8(FieldCodec::decodeField(encodeField(cyrillic))), u"Привет, мир — ёЁ"_qs);
}

QTEST_GUILESS_MAIN(TestFieldCodec)
#include "TestFieldCodec.moc"
