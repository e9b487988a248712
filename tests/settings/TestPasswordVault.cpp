// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordVault.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

namespace {

// Leaves out the "current user" flags, which repeat the owner's ones.
constexpr auto kOwnerGroupOther = QFileDevice::Permissions(0x7077);

} // namespace

class TestPasswordVault : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sealsAndOpens();
    void keyFileIsPrivateAndReusedByTheNextRun();
    void automaticStoreWithoutSessionBusUsesTheKeyFile();
    void anotherKeyOpensNothing();
    void alteredOrShortValuesOpenNothing_data();
    void alteredOrShortValuesOpenNothing();
    void openingDoesNotMakeAKey();
    void damagedKeyFileIsReportedNotReplaced();
    void keyFileThatCannotBeMadeIsReported();

private:
    QString keyPath(const QString &name = QStringLiteral("settings.key")) const
    {
        return m_home->dataDir() + QStringLiteral("/tarnwick/") + name;
    }

    std::unique_ptr<TemporarySettingsHome> m_home;
};

void TestPasswordVault::init()
{
    m_home = std::make_unique<TemporarySettingsHome>();
    QVERIFY(m_home->isValid());
}

void TestPasswordVault::cleanup()
{
    m_home.reset();
}

void TestPasswordVault::sealsAndOpens()
{
    PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
    const QByteArray secret = u"пароль-Secret42"_qs.toUtf8();

    QByteArray first, second;
    QString error;
    QVERIFY2(vault.protect(secret, &first, &error), qPrintable(error));
    QVERIFY(vault.protect(secret, &second));
    QVERIFY(!first.contains(secret));
    QVERIFY(!first.contains("Secret42"));
    // A fresh nonce each time: equal passwords do not give equal values.
    QVERIFY(first != second);
    QCOMPARE(first.size(), secret.size() + 24 + 16);

    QByteArray opened;
    QVERIFY(vault.unprotect(first, &opened));
    QCOMPARE(opened, secret);
    QVERIFY(vault.unprotect(second, &opened));
    QCOMPARE(opened, secret);
}

void TestPasswordVault::keyFileIsPrivateAndReusedByTheNextRun()
{
    QByteArray sealed;
    {
        PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
        QVERIFY(vault.protect("secret", &sealed));
    }
    const QFileInfo key(keyPath());
    QVERIFY(key.isFile());
    QCOMPARE(key.size(), 32);
    QCOMPARE(key.permissions() & kOwnerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QFileInfo(key.absolutePath()).permissions() & kOwnerGroupOther,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QFile file(keyPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = file.readAll();

    PasswordVault nextRun(PasswordVault::KeyStore::File, keyPath());
    QByteArray opened;
    QVERIFY(nextRun.unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("secret"));
    // Sealing again keeps the key that is there.
    QVERIFY(nextRun.protect("other", &sealed));
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), keyBytes);
}

void TestPasswordVault::automaticStoreWithoutSessionBusUsesTheKeyFile()
{
    QVERIFY(!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    QCOMPARE(PasswordVault::defaultKeyFilePath(), keyPath());

    PasswordVault vault;
    QByteArray sealed;
    QString error;
    QVERIFY2(vault.protect("secret", &sealed, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(keyPath()));

    PasswordVault fileOnly(PasswordVault::KeyStore::File, keyPath());
    QByteArray opened;
    QVERIFY(fileOnly.unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("secret"));
}

void TestPasswordVault::anotherKeyOpensNothing()
{
    PasswordVault mine(PasswordVault::KeyStore::File, keyPath(QStringLiteral("mine.key")));
    PasswordVault theirs(PasswordVault::KeyStore::File, keyPath(QStringLiteral("theirs.key")));
    QByteArray sealed, unused;
    QVERIFY(mine.protect("secret", &sealed));
    QVERIFY(theirs.protect("something", &unused));

    QByteArray opened = "untouched";
    QVERIFY(!theirs.unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("untouched"));
}

void TestPasswordVault::alteredOrShortValuesOpenNothing_data()
{
    QTest::addColumn<int>("flipAt");
    QTest::addColumn<int>("keepBytes");
    QTest::newRow("nonce altered") << 0 << -1;
    QTest::newRow("tag altered") << 30 << -1;
    QTest::newRow("last byte altered") << 45 << -1;
    QTest::newRow("cut short") << -1 << 44;
    QTest::newRow("shorter than nonce and tag") << -1 << 39;
    QTest::newRow("empty") << -1 << 0;
}

void TestPasswordVault::alteredOrShortValuesOpenNothing()
{
    QFETCH(int, flipAt);
    QFETCH(int, keepBytes);
    PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
    QByteArray sealed;
    QVERIFY(vault.protect("secret", &sealed));
    QCOMPARE(sealed.size(), 46);
    if (flipAt >= 0)
        sealed[flipAt] = char(sealed[flipAt] ^ 0x01);
    if (keepBytes >= 0)
        sealed.truncate(keepBytes);
    QByteArray opened;
    QVERIFY(!vault.unprotect(sealed, &opened));
}

void TestPasswordVault::openingDoesNotMakeAKey()
{
    PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
    QByteArray opened;
    QVERIFY(!vault.unprotect(QByteArray(60, 'x'), &opened));
    QVERIFY(!QFileInfo::exists(keyPath()));
}

void TestPasswordVault::damagedKeyFileIsReportedNotReplaced()
{
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).absolutePath()));
    QFile file(keyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("short");
    file.close();

    PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
    QByteArray sealed;
    QString error;
    QVERIFY(!vault.protect("secret", &sealed, &error));
    QVERIFY(error.contains(keyPath()));
    QVERIFY(sealed.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("short"));
}

void TestPasswordVault::keyFileThatCannotBeMadeIsReported()
{
    // A regular file where the key's folder should be: no key can be made.
    QFile blocker(m_home->dataDir() + QStringLiteral("/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    PasswordVault vault(PasswordVault::KeyStore::File, blocker.fileName() + QStringLiteral("/settings.key"));
    QByteArray sealed;
    QString error;
    QVERIFY(!vault.protect("secret", &sealed, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestPasswordVault)
#include "TestPasswordVault.moc"
