// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSecretStore.h"
#include "PasswordVault.h"
#include "TemporarySettingsHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Leaves out the "current user" flags, which repeat the owner's ones.
constexpr auto kOwnerGroupOther = QFileDevice::Permissions(0x7077);

// The store's answers come after the wait limit, not after the five seconds
// an unlock prompt used to be given, to keep the tests short.
constexpr int kWaitLimitMs = 300;
constexpr int kSlowAnswerMs = 600;

// 32 bytes, the size a key file is expected to have; the five bytes "short" are reported as
// damaged.
const QByteArray kStoreKey(32, '\x5a');

// Records the waits the window would show.
struct WaitLog
{
    QList<bool> calls;
    WaitLog()
    {
        // The notifier belongs to the class and not to one vault, so a single log sees the waits
        // of every vault in the test.
        PasswordVault::setWaitNotifier([this](bool waiting) { calls.append(waiting); });
    }
    // The notifier captured this, so it has to be cleared before the log goes away.
    ~WaitLog() { PasswordVault::setWaitNotifier({}); }
};

} // namespace

// The first group of tests mostly keeps the key in a file, the second puts a FakeSecretStore
// behind the vault. The store tests work through the event loop: protect and unprotect wait in it
// for an answer, and a test has to run it again before a vault that timed out will try anew.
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

    void slowStoreFailsOnceThenItsLateAnswerServes();
    void storeThatTimesOutOnceIsAskedAgain();
    void refusingStoreLeavesTheKeyToTheFile();
    void newKeyWhoseWriteTimedOutIsOfferedAgain();
    void damagedKeyInTheStoreIsReported();
    void needDuringAWaitDoesNotNestAnotherWait();

private:
    // The default name gives the same path as PasswordVault::defaultKeyFilePath(), which one of
    // the tests checks; other names give a second key beside it.
    QString keyPath(const QString &name = QStringLiteral("settings.key")) const
    {
        return m_home->dataDir() + QStringLiteral("/tarnwick/") + name;
    }

    // A vault over a fake store that starts with the given state.
    std::unique_ptr<PasswordVault> storeVault(const std::shared_ptr<FakeSecretStore::State> &state) const
    {
        // The vault owns the fake store, while the caller keeps the state and can go on watching
        // its counters and secret. The key path lies in the test's home, so a key that falls back
        // to the file can be looked for there.
        auto vault = std::make_unique<PasswordVault>(std::make_unique<FakeSecretStore>(state), keyPath());
        vault->setWaitLimit(kWaitLimitMs);
        return vault;
    }
    // Seals text under kStoreKey.
    QByteArray sealedUnderStoreKey(const QByteArray &text) const
    {
        // A state of its own keeps this request out of the counters of the test that calls it. An
        // empty result means that sealing failed, as a sealed value has at least 40 bytes.
        auto state = std::make_shared<FakeSecretStore::State>();
        state->secret = kStoreKey;
        QByteArray sealed;
        if (!storeVault(state)->protect(text, &sealed))
            return {};
        return sealed;
    }

    std::unique_ptr<TemporarySettingsHome> m_home;
};

void TestPasswordVault::init()
{
    // Qt Test calls init before each test function, so no key file is left over from the one
    // before.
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
    // The ASCII tail is looked for by itself as well, so a value that hides only part of the
    // password fails too.
    QVERIFY(!first.contains("Secret42"));
    // A fresh nonce each time: equal passwords do not give equal values.
    QVERIFY(first != second);
    // Sealing adds a 24-byte nonce and a 16-byte tag and does not pad, so the length of the
    // password can be told from the value.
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
    // The first vault is gone by now, so what follows rests on the file alone.
    const QFileInfo key(keyPath());
    QVERIFY(key.isFile());
    QCOMPARE(key.size(), 32);
    // The mask matters because Qt may also report the "user" flags for the person running the
    // test, and these would break an exact comparison.
    QCOMPARE(key.permissions() & kOwnerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QFileInfo(key.absolutePath()).permissions() & kOwnerGroupOther,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QFile file(keyPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = file.readAll();

    // A new vault object stands for the next start of the program: it has nothing in memory and
    // must take the key from the file.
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
    // With a bus address set, the automatic choice could turn to a real store, so the test stops
    // here instead.
    QVERIFY(!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    QCOMPARE(PasswordVault::defaultKeyFilePath(), keyPath());

    PasswordVault vault;
    QByteArray sealed;
    QString error;
    QVERIFY2(vault.protect("secret", &sealed, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(keyPath()));

    // A vault limited to the file opens the value, which shows that the automatic one sealed it
    // under the key in that file.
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
    // This makes a key for theirs. Opening never creates one, so without this step unprotect would
    // fail for want of a key and not because the key is wrong.
    QVERIFY(theirs.protect("something", &unused));

    QByteArray opened = "untouched";
    QVERIFY(!theirs.unprotect(sealed, &opened));
    // A failed unprotect leaves the caller's buffer as it was.
    QCOMPARE(opened, QByteArray("untouched"));
}

void TestPasswordVault::alteredOrShortValuesOpenNothing_data()
{
    // In both columns -1 means "leave this step out". The sealed "secret" has 46 bytes: nonce at 0
    // to 23, tag at 24 to 39, text at 40 to 45.
    QTest::addColumn<int>("flipAt");
    QTest::addColumn<int>("keepBytes");
    QTest::newRow("nonce altered") << 0 << -1;
    QTest::newRow("tag altered") << 30 << -1;
    QTest::newRow("last byte altered") << 45 << -1;
    // Two bytes of the text are lost, but nonce and tag are whole, so it is the tag check that has
    // to fail.
    QTest::newRow("cut short") << -1 << 44;
    // One byte less than the 40 that nonce and tag take, so there is not even a whole tag to
    // check.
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
    // The offsets in the data rows count on this length, so a change of format shows up here
    // first.
    QCOMPARE(sealed.size(), 46);
    // Flipping the lowest bit always changes the byte, whatever value the random nonce led to.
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
    // 60 bytes are more than the 40 of nonce and tag, so the value is not turned down for its
    // length alone.
    QVERIFY(!vault.unprotect(QByteArray(60, 'x'), &opened));
    QVERIFY(!QFileInfo::exists(keyPath()));
}

void TestPasswordVault::damagedKeyFileIsReportedNotReplaced()
{
    // The vault has not run yet, so the key's folder is not there and opening the file for writing
    // would fail.
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).absolutePath()));
    QFile file(keyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("short");
    file.close();

    PasswordVault vault(PasswordVault::KeyStore::File, keyPath());
    QByteArray sealed;
    QString error;
    // Making a new key here would leave all values sealed under the old one unreadable for good,
    // so protect fails, names the file and keeps its bytes.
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

void TestPasswordVault::slowStoreFailsOnceThenItsLateAnswerServes()
{
    auto state = std::make_shared<FakeSecretStore::State>();
    state->secret = kStoreKey;
    // The answer is due after 600 ms, the vault gives up after 300 ms, and the timer goes on
    // running in between.
    state->delays = { kSlowAnswerMs };
    auto vault = storeVault(state);
    WaitLog waits;

    QByteArray sealed;
    QString error;
    QVERIFY(!vault->protect("secret", &sealed, &error));
    QVERIFY2(error.contains(u"Хранилище паролей не ответило"_qs), qPrintable(error));
    QVERIFY(sealed.isEmpty());
    QCOMPARE(waits.calls, (QList<bool> { true, false }));
    // Without the store's key no new one is made in the key file.
    QVERIFY(!QFileInfo::exists(keyPath()));

    // Further needs of the same piece of work do not wait again.
    QString again;
    // No event loop pass lies between the two calls, so the vault repeats the earlier failure,
    // with the same text and without a second request.
    QVERIFY(!vault->protect("other", &sealed, &again));
    QCOMPARE(again, error);
    QCOMPARE(waits.calls.size(), 2);
    QCOMPARE(state->requests, 1);

    // This runs the event loop, in which the late answer arrives and the vault takes it in.
    QTRY_COMPARE_WITH_TIMEOUT(state->answers, 1, 5000);
    QVERIFY2(vault->protect("secret", &sealed, &error), qPrintable(error));
    // Still one request: the key came from the late answer, not from asking again.
    QCOMPARE(state->requests, 1);

    // Sealed under the store's key.
    auto other = std::make_shared<FakeSecretStore::State>();
    other->secret = kStoreKey;
    QByteArray opened;
    QVERIFY(storeVault(other)->unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("secret"));
}

void TestPasswordVault::storeThatTimesOutOnceIsAskedAgain()
{
    const QByteArray sealed = sealedUnderStoreKey("secret");
    QVERIFY(!sealed.isEmpty());

    auto state = std::make_shared<FakeSecretStore::State>();
    state->secret = kStoreKey;
    // Only the first request stays unanswered. The second is past the end of the list and is
    // answered with delay 0.
    state->delays = { -1 };
    auto vault = storeVault(state);

    QByteArray opened;
    QString keyError;
    QVERIFY(!vault->unprotect(sealed, &opened, &keyError));
    QVERIFY(!keyError.isEmpty());
    QVERIFY(opened.isEmpty());

    // One pass through the event loop ends the piece of work that failed. Without it the vault
    // would repeat the failure and not ask the store.
    QTest::qWait(1);
    keyError.clear();
    QVERIFY2(vault->unprotect(sealed, &opened, &keyError), qPrintable(keyError));
    QCOMPARE(opened, QByteArray("secret"));
    QCOMPARE(state->requests, 2);
}

void TestPasswordVault::refusingStoreLeavesTheKeyToTheFile()
{
    auto state = std::make_shared<FakeSecretStore::State>();
    // A refusal is a definite answer, unlike a timeout: the store holds no key of ours, so the
    // vault may make one in the file.
    state->refuses = true;
    QByteArray sealed;
    QString error;
    QVERIFY2(storeVault(state)->protect("secret", &sealed, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(keyPath()));
    // Only the read was sent; after its refusal the new key is not offered to the store.
    QCOMPARE(state->requests, 1);

    PasswordVault fileOnly(PasswordVault::KeyStore::File, keyPath());
    QByteArray opened;
    QVERIFY(fileOnly.unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("secret"));
}

void TestPasswordVault::newKeyWhoseWriteTimedOutIsOfferedAgain()
{
    // Read answers "not found" at once; the write of the new key lands late.
    auto state = std::make_shared<FakeSecretStore::State>();
    // Request 0 is the read and request 1 the write, which lands 300 ms after the vault has
    // stopped waiting.
    state->delays = { 0, kSlowAnswerMs };
    auto vault = storeVault(state);

    QByteArray sealed;
    QString error;
    QVERIFY(!vault->protect("secret", &sealed, &error));
    QVERIFY(!error.isEmpty());
    // The store may still keep that key, so none goes to the file.
    QVERIFY(!QFileInfo::exists(keyPath()));

    // Both answers are in, so the store now holds the key whose write seemed to fail.
    QTRY_COMPARE_WITH_TIMEOUT(state->answers, 2, 5000);
    QVERIFY(state->secret);
    const QByteArray landed = *state->secret;

    QVERIFY2(vault->protect("secret", &sealed, &error), qPrintable(error));
    QCOMPARE(state->requests, 3);
    // The retry must end with the same key in the store. A second new key would replace one that
    // may already be in use.
    QCOMPARE(*state->secret, landed);

    auto nextRun = std::make_shared<FakeSecretStore::State>();
    nextRun->secret = landed;
    QByteArray opened;
    // A fresh vault that knows only the landed key opens the value, so that key is the one it was
    // sealed under.
    QVERIFY(storeVault(nextRun)->unprotect(sealed, &opened));
    QCOMPARE(opened, QByteArray("secret"));
}

void TestPasswordVault::damagedKeyInTheStoreIsReported()
{
    auto state = std::make_shared<FakeSecretStore::State>();
    state->secret = QByteArray("short");
    QByteArray sealed;
    QString error;
    QVERIFY(!storeVault(state)->protect("secret", &sealed, &error));
    QVERIFY2(error.contains(u"поврежден"_qs), qPrintable(error));
    // As with a damaged key file, nothing is replaced: no key goes to the file, and the store
    // keeps its bytes.
    QVERIFY(!QFileInfo::exists(keyPath()));
    QCOMPARE(*state->secret, QByteArray("short"));
}

void TestPasswordVault::needDuringAWaitDoesNotNestAnotherWait()
{
    auto slow = std::make_shared<FakeSecretStore::State>();
    slow->secret = kStoreKey;
    slow->delays = { 100 };
    auto outer = storeVault(slow);
    // Raised from 300 ms so that the outer wait ends with the answer at 100 ms and not by timeout,
    // even on a slow machine.
    outer->setWaitLimit(5000);

    auto quick = std::make_shared<FakeSecretStore::State>();
    quick->secret = kStoreKey;
    auto inner = storeVault(quick);
    WaitLog waits;

    // Starts as true, so the test also fails if the timer below never fires.
    bool innerSealed = true;
    QString innerError;
    // Fires at 10 ms, inside the outer vault's wait that ends at 100 ms. The captures by reference
    // hold because protect runs the event loop while these locals are alive.
    QTimer::singleShot(10, [&] {
        QByteArray sealed;
        innerSealed = inner->protect("inner", &sealed, &innerError);
    });

    QByteArray sealed;
    QString error;
    QVERIFY2(outer->protect("outer", &sealed, &error), qPrintable(error));
    // The inner store would have answered at once, so the failure comes from the wait already
    // running and not from the store.
    QVERIFY(!innerSealed);
    QVERIFY(!innerError.isEmpty());
    // One pair only: the inner need did not start a wait of its own.
    QCOMPARE(waits.calls, (QList<bool> { true, false }));

    // Once the wait is over the other vault gets its key.
    QTest::qWait(1);
    QVERIFY2(inner->protect("inner", &sealed, &innerError), qPrintable(innerError));
}

// The tests need no window, but the core application made here is what gives them the event loop
// for timers and waits.
QTEST_GUILESS_MAIN(TestPasswordVault)
#include "TestPasswordVault.moc"
