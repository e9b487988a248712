// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pkce.h"

#include <QSet>
#include <QTest>

class TestPkce : public QObject
{
    Q_OBJECT

private slots:
    void challengeOfTheStandardsExample();
    void generatedPairsAreFreshAndWellFormed();
};

// The verifier of RFC 7636's example; the challenge was computed apart, with
// Python's hashlib and base64.urlsafe_b64encode.
void TestPkce::challengeOfTheStandardsExample()
{
    QCOMPARE(Pkce::challengeFor("dBjftJeZ4CVP-mJ0K27hcT3Bb2Yzv0dsl7YQBY-wgO4"),
        QByteArray("aIue7B5EJYotbBo0cQFZSdakX7oHY_QFNqCniZqqJh8"));
}

void TestPkce::generatedPairsAreFreshAndWellFormed()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        const Pkce pkce = Pkce::generate();
        // 43 to 128 unreserved characters.
        QCOMPARE(pkce.verifier.size(), 43);
        for (char c : pkce.verifier)
            QVERIFY(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
        QCOMPARE(pkce.challenge, Pkce::challengeFor(pkce.verifier));
        QVERIFY(!seen.contains(pkce.verifier));
        seen.insert(pkce.verifier);
    }
}

QTEST_GUILESS_MAIN(TestPkce)
#include "TestPkce.moc"
