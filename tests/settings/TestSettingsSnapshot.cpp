// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"
#include "PasswordVault.h"
#include "SettingsFile.h"
#include "SettingsSnapshot.h"
#include "SettingsTestHome.h"

#include <QFile>
#include <QTest>

namespace {

// Gives the form a text value takes in the settings file: the codec applied to its UTF-8 bytes.
// Tests use it both to build input lines and to state expected values, so they check that the
// snapshot agrees with FieldCodec, not that the codec itself is right.
QByteArray encoded(const QString &text)
{
    return FieldCodec::encodeField(text.toUtf8());
}

// Fills the fields with values that mostly differ from the defaults, so a setting lost on the way
// to the file or back shows up in a compare. For example, security is ImplicitTls where an absent
// key reads as Auto, and connections is 4 where it reads as 1.
SettingsSnapshot sample()
{
    SettingsSnapshot s;
    s.mail.useAuthentication = true;
    s.mail.sendAsHtml = true;
    s.mail.senderAddress = u"ivan@пример.рф"_qs;
    s.mail.senderName = u"Иван Петров"_qs;
    s.mail.smtpHost = u"mail.example.org"_qs;
    s.mail.smtpPort = 587;
    s.mail.replyWaitMs = 6000;
    s.mail.subject = u"Тема письма"_qs;
    s.mail.login = u"ivan"_qs;
    s.mail.password = u"секрет"_qs;
    s.mail.passwordAgain = u"секрет"_qs;
    s.mail.security = ConnectionSecurity::ImplicitTls;
    s.mail.extraCaFile = u"/home/ivan/Корпоративный CA.pem"_qs;
    s.mail.pauseSeconds = 5;
    s.mail.perHour = 200;
    s.mail.perDay = 500;
    // Zero is a real choice here. An absent key reads as 2, so this catches code that takes a
    // stored 0 for "not set".
    s.mail.retries = 0;
    s.mail.unsubscribe = u"https://example.org/unsubscribe?id={{email}}"_qs;
    s.mail.connections = 4;
    s.mail.retryPauseSeconds = 90;
    s.mail.useOAuth = true;
    s.mail.oauthProvider = u"custom"_qs;
    s.mail.oauthClientId = u"client-1"_qs;
    s.mail.oauthClientSecret = u"client-secret-Ж"_qs;
    s.mail.oauthAuthorizeUrl = u"https://id.example.org/authorize?x=1&y=2"_qs;
    s.mail.oauthTokenUrl = u"https://id.example.org/token"_qs;
    s.mail.oauthScope = u"mail:smtp offline_access"_qs;
    s.mail.oauthRefreshToken = u"rt-1//0gLongRefreshToken+/="_qs;
    s.mail.oauthSignedInProvider = u"custom"_qs;
    s.mail.oauthSignedInLogin = u"ivan@пример.рф"_qs;
    s.mail.oauthSignedInUntil = u"2027-01-01T00:00:00Z"_qs;
    s.mail.imapHost = u"imap.пример.рф"_qs;
    s.mail.imapPort = 1993;
    s.mail.imapSecurity = ConnectionSecurity::StartTls;
    // The empty third entry must hold its place: it is stored as T2 with no value, TCOUNT is 4,
    // and the last address stays at T3.
    s.recipients = { u"a@b.ru"_qs, u"c@d.ru[ООО Ромашка]"_qs, QString(), u"e@f.ru"_qs };
    return s;
}

// Lists the keys added after the first version in the order they are written. The two security
// keys are not part of laterKeys(), so they are put before and after it by hand; callers compare
// the result with the file's order.
QStringList laterKeyNames()
{
    QStringList names { QString::fromLatin1(SettingsSnapshot::SecurityKey) };
    for (const SettingsSnapshot::Key &key : SettingsSnapshot::laterKeys())
        names << QString::fromLatin1(key.name);
    names << QString::fromLatin1(SettingsSnapshot::ImapSecurityKey);
    return names;
}

} // namespace

// Checks how a SettingsSnapshot is stored in and read back from the ini file. Each test gets its
// own home folder, and save() and load() each open a new SettingsFile, so values pass between them
// only through the bytes on disk. Besides comparing snapshots, the tests cut keys and values out
// of the raw file with keysOf() and valueOf(), because a change made alike in reading and writing
// would still round-trip.
class TestSettingsSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysNeverMove();
    void readsAndWritesAFileOfTheFirstVersion();
    void roundTripsThroughTheFile();
    void newFileListsKeysInWritingOrder();
    void shorterListLeavesStaleKeys();
    void emptyFileGivesEmptyFields();
    void numbersKeptAsText_data();
    void numbersKeptAsText();
    void entryCount_data();
    void entryCount();
    void codecFormPasswordIsRewrittenSealed();
    void storedValuesAreTheFieldCodecForm();
    void passwordThatCannotBeSealedKeepsTheRestOfTheSave();

private:
    // With no vault given, the one belonging to m_home seals the secrets.
    bool save(const SettingsSnapshot &snapshot, PasswordVault *vault = nullptr);
    SettingsSnapshot load();

    SettingsTestHome m_home;
};

// Qt Test runs this before each test function and again before each data row, so no row sees the
// file of the one before. If the check fails, the test function itself is not run.
void TestSettingsSnapshot::init()
{
    QVERIFY(m_home.setUp());
}

void TestSettingsSnapshot::cleanup()
{
    m_home.tearDown();
}

// Loads the file before writing, so the snapshot goes on top of what is already there and keys it
// does not write stay. A missing file counts as loaded, which lets the same helper create a new
// one. The steps stop at the first failure: when write() fails, nothing reaches the disk.
bool TestSettingsSnapshot::save(const SettingsSnapshot &snapshot, PasswordVault *vault)
{
    SettingsFile file(m_home.iniPath(), vault ? vault : m_home.vault());
    QString error;
    if (!file.load(&error) || !snapshot.write(file, &error) || !file.save(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// Builds its own vault from the default key file path instead of using the one in m_home, so
// sealed values must open with the key found on disk. A failed load is not reported; the caller
// gets a default-built snapshot.
SettingsSnapshot TestSettingsSnapshot::load()
{
    PasswordVault vault(PasswordVault::KeyStore::File, PasswordVault::defaultKeyFilePath());
    SettingsFile file(m_home.iniPath(), &vault);
    if (!file.load())
        return {};
    return SettingsSnapshot::read(file);
}

// The names are spelled out rather than taken from the code under test. Existing files are read by
// these names, so renaming one would lose the stored setting, and the order matters for writing a
// file byte for byte as before.
void TestSettingsSnapshot::keysNeverMove()
{
    QStringList names;
    for (const SettingsSnapshot::Key &key : SettingsSnapshot::keys())
        names << QString::fromLatin1(key.name);
    QCOMPARE(names,
        (QStringList { u"Auth"_qs, u"SaveAsHTML"_qs, u"4"_qs, u"5"_qs, u"8"_qs, u"9"_qs, u"10"_qs, u"11"_qs,
            u"16"_qs, u"17"_qs, u"18"_qs }));
}

// A file written by version 1.8, before the settings became a value: it reads
// back to the same values and is written again byte for byte.
void TestSettingsSnapshot::readsAndWritesAFileOfTheFirstVersion()
{
    QFile fixture(QFINDTESTDATA("data/settings-1.8.ini"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray original = fixture.readAll();
    QVERIFY(m_home.writeIni(original));

    const SettingsSnapshot read = load();
    // Starts from the defaults, so the compare below also requires each field not set here to read
    // as its default.
    MailSettings expected;
    expected.useAuthentication = true;
    expected.sendAsHtml = true;
    expected.senderAddress = u"ivan@пример.рф"_qs;
    expected.senderName = u"Иван Петров"_qs;
    expected.smtpHost = u"smtp.пример.рф"_qs;
    expected.smtpPort = 587;
    expected.replyWaitMs = 6000;
    expected.subject = u"Тема: «скидки» & <новости>"_qs;
    expected.login = u"ivan"_qs;
    expected.password.clear();
    expected.passwordAgain.clear();
    QCOMPARE(read.mail, expected);
    QCOMPARE(read.recipients,
        (QStringList { u"a@b.ru"_qs, u"c@d.ru[ООО Ромашка]"_qs, QString(), u"e@f.ru Пётр"_qs }));

    // Settings added later read as their defaults.
    QCOMPARE(read.mail.security, ConnectionSecurity::Auto);
    QCOMPARE(read.mail.retries, 2);
    QCOMPARE(read.mail.connections, 1);
    QCOMPARE(read.mail.retryPauseSeconds, 30);

    // Into a new file: the same bytes as the first version wrote, then the
    // keys added since.
    QVERIFY(QFile::remove(m_home.iniPath()));
    QVERIFY(save(read));
    const QByteArray written = m_home.readIni();
    // Nothing may be inserted among the first version's keys; new ones can only follow its last
    // byte. That is also why cutting off original.size() bytes leaves just the added keys.
    QVERIFY(written.startsWith(original));
    QCOMPARE(keysOf(written.mid(original.size())), laterKeyNames());
}

void TestSettingsSnapshot::roundTripsThroughTheFile()
{
    const SettingsSnapshot written = sample();
    QVERIFY(save(written));
    const SettingsSnapshot read = load();
    QCOMPARE(read.mail, written.mail);
    QCOMPARE(read.recipients, written.recipients);
    // The refresh token and the application's secret are sealed like the passwords.
    const QByteArray ini = m_home.readIni();
    for (const QString &secret : { written.mail.oauthRefreshToken, written.mail.oauthClientSecret }) {
        QVERIFY(!ini.contains(secret.toUtf8()));
        // The plain check above would miss a secret that was merely encoded, so the codec form is
        // searched for as well.
        QVERIFY(!ini.contains(FieldCodec::encodeField(secret.toUtf8())));
    }

    // Saved over the full sample, so switched-off and empty values must replace stored ones
    // instead of being skipped as nothing to write.
    SettingsSnapshot off;
    // The port is 1, the lowest accepted, because a stored 0 would read back as 25. A wait of 0 is
    // within its range and comes back as 0. Members not named here keep their defaults.
    off.mail = MailSettings { .senderAddress = {},
        .senderName = {},
        .smtpHost = {},
        .smtpPort = 1,
        .replyWaitMs = 0,
        .subject = {},
        .sendAsHtml = false,
        .useAuthentication = false,
        .login = {},
        .password = {},
        .passwordAgain = {} };
    QVERIFY(save(off));
    const SettingsSnapshot cleared = load();
    QCOMPARE(cleared.mail, off.mail);
    // The count went from 4 to 0, and it alone decides the list, whatever entry keys are left in
    // the file.
    QCOMPARE(cleared.recipients, QStringList());
}

// The keys added later come after the list entries, not beside the other options, which keeps the
// first version's part of the file unbroken. keysOf() also returns the section line, hence
// "[OPTIONS]" at the front.
void TestSettingsSnapshot::newFileListsKeysInWritingOrder()
{
    QVERIFY(save(sample()));
    QCOMPARE(keysOf(m_home.readIni()),
        (QStringList { u"[OPTIONS]"_qs, u"Auth"_qs, u"SaveAsHTML"_qs, u"4"_qs, u"5"_qs, u"8"_qs, u"9"_qs,
            u"10"_qs, u"11"_qs, u"16"_qs, u"17"_qs, u"18"_qs, u"TCOUNT"_qs, u"T0"_qs, u"T1"_qs, u"T2"_qs,
            u"T3"_qs })
            + laterKeyNames());
}

// Going from six entries to two rewrites T0, T1 and TCOUNT in place and leaves T2 to T5 with their
// old values. Readers must therefore stop at TCOUNT and never count the keys.
void TestSettingsSnapshot::shorterListLeavesStaleKeys()
{
    SettingsSnapshot s = sample();
    s.recipients = { u"0@x.ru"_qs, u"1@x.ru"_qs, u"2@x.ru"_qs, u"3@x.ru"_qs, u"4@x.ru"_qs, u"5@x.ru"_qs };
    QVERIFY(save(s));
    const QStringList longOrder = keysOf(m_home.readIni());

    s.recipients = { u"new0@x.ru"_qs, u"new1@x.ru"_qs };
    QVERIFY(save(s));
    const QByteArray bytes = m_home.readIni();
    QCOMPARE(keysOf(bytes), longOrder);
    QCOMPARE(valueOf(bytes, "TCOUNT"), QByteArray("2"));
    QCOMPARE(valueOf(bytes, "T1"), encoded(u"new1@x.ru"_qs));
    QCOMPARE(valueOf(bytes, "T5"), encoded(u"5@x.ru"_qs));
    QCOMPARE(load().recipients, s.recipients);
}

void TestSettingsSnapshot::emptyFileGivesEmptyFields()
{
    QVERIFY(m_home.writeIni(QByteArray()));
    // Absent keys read as off and empty, not as the defaults of a new setup.
    const SettingsSnapshot read = load();
    QVERIFY(!read.mail.useAuthentication);
    QVERIFY(!read.mail.sendAsHtml);
    QCOMPARE(read.recipients, QStringList());
    for (const SettingsSnapshot::Key &key : SettingsSnapshot::keys()) {
        // The pointer to member is null for keys that do not map to a string field, and must not
        // be followed then.
        if (key.text)
            QCOMPARE(read.mail.*key.text, QString());
    }
    // Numbers kept as text have no "empty": they read as the usual values.
    QCOMPARE(read.mail.smtpPort, 25);
    QCOMPARE(read.mail.replyWaitMs, 6000);
}

// The accepted ranges are 1 to 65535 for the port and 0 to 3600000 ms for the wait; other text
// falls back to 25 and 6000.
void TestSettingsSnapshot::numbersKeptAsText_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("waitText");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("wait");
    QTest::newRow("whole numbers") << u"587"_qs << u"12000"_qs << 587 << 12000;
    QTest::newRow("spaces around") << u" 2525 "_qs << u" 0"_qs << 2525 << 0;
    // The wait is the telling half: 6 would be in range, so getting 6000 shows that trailing
    // letters reject the whole text. The port gives 25 either way.
    QTest::newRow("letters after") << u"25x"_qs << u"6 s"_qs << 25 << 6000;
    QTest::newRow("empty") << QString() << QString() << 25 << 6000;
    QTest::newRow("below the range") << u"0"_qs << u"-1"_qs << 25 << 6000;
    QTest::newRow("above the range") << u"65536"_qs << u"3600001"_qs << 25 << 6000;
    QTest::newRow("the bounds") << u"65535"_qs << u"3600000"_qs << 65535 << 3600000;
}

// The port and the reply wait stay text in the file, as the first version
// wrote them; what a hand-edited file holds that is no port or wait reads as
// the usual value, as the settings dialog shows it.
void TestSettingsSnapshot::numbersKeptAsText()
{
    QFETCH(QString, portText);
    QFETCH(QString, waitText);
    QFETCH(int, port);
    QFETCH(int, wait);
    // Key 9 holds the port and key 10 the wait. Both go through the codec like other text, and the
    // lines end in a bare line feed, unlike the other hand-written files here.
    QVERIFY(m_home.writeIni("[OPTIONS]\n9=" + encoded(portText) + "\n10=" + encoded(waitText) + "\n"));
    const SettingsSnapshot read = load();
    QCOMPARE(read.mail.smtpPort, port);
    QCOMPARE(read.mail.replyWaitMs, wait);
}

// Each row is the body of the section, and the expected list follows from TCOUNT together with the
// T keys present.
void TestSettingsSnapshot::entryCount_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("entries");
    const QByteArray t0 = "T0=" + encoded(u"a@b.ru"_qs) + "\r\n";
    const QByteArray t1 = "T1=" + encoded(u"c@d.ru"_qs) + "\r\n";
    // Entries the count promises but the file lacks become empty strings, so the list has the
    // length TCOUNT states.
    QTest::newRow("3 with only T0") << "TCOUNT=3\r\n" + t0
                                    << QStringList { u"a@b.ru"_qs, QString(), QString() };
    QTest::newRow("hexadecimal") << "TCOUNT=$2\r\n" + t0 + t1 << QStringList { u"a@b.ru"_qs, u"c@d.ru"_qs };
    QTest::newRow("fewer than keys") << "TCOUNT=1\r\n" + t0 + t1 << QStringList { u"a@b.ru"_qs };
    QTest::newRow("zero") << "TCOUNT=0\r\n" + t0 << QStringList();
    QTest::newRow("negative") << "TCOUNT=-2\r\n" + t0 << QStringList();
    QTest::newRow("not a number") << "TCOUNT=many\r\n" + t0 << QStringList();
    QTest::newRow("absent") << t0 << QStringList();
    // An entry's place comes from the number in its key, not from its line, and TCOUNT may stand
    // between entries.
    QTest::newRow("entry keys out of order")
        << t1 + "TCOUNT=2\r\n" + t0 << QStringList { u"a@b.ru"_qs, u"c@d.ru"_qs };
    // A damaged count far beyond any list ends at the last entry present.
    QTest::newRow("damaged huge count") << "TCOUNT=2147483647\r\n" + t0 + "T3=" + encoded(u"e@f.ru"_qs)
            + "\r\nT03=x\r\n" << QStringList { u"a@b.ru"_qs, QString(), QString(), u"e@f.ru"_qs };
    QTest::newRow("damaged huge count, no entries") << QByteArray("TCOUNT=0x7FFFFFFF\r\n") << QStringList();
}

void TestSettingsSnapshot::entryCount()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, entries);
    QVERIFY(m_home.writeIni("[OPTIONS]\r\n" + lines));
    QCOMPARE(load().recipients, entries);
}

// Passwords stored in the plain codec form are still read, and the next save replaces them with
// sealed values, marked by the "!S1:" prefix. Reading alone does not change the file.
void TestSettingsSnapshot::codecFormPasswordIsRewrittenSealed()
{
    QVERIFY(m_home.writeIni(
        "[OPTIONS]\r\n17=" + encoded(u"пароль"_qs) + "\r\n18=" + encoded(u"пароль"_qs) + "\r\n"));
    const SettingsSnapshot read = load();
    QCOMPARE(read.mail.password, u"пароль"_qs);
    QCOMPARE(read.mail.passwordAgain, u"пароль"_qs);

    QVERIFY(save(read));
    const QByteArray bytes = m_home.readIni();
    QVERIFY(valueOf(bytes, "17").startsWith("!S1:"));
    QVERIFY(valueOf(bytes, "18").startsWith("!S1:"));
    QVERIFY(!bytes.contains(encoded(u"пароль"_qs)));
    QCOMPARE(load().mail.password, u"пароль"_qs);
}

void TestSettingsSnapshot::storedValuesAreTheFieldCodecForm()
{
    QVERIFY(save(sample()));
    const QByteArray bytes = m_home.readIni();
    QCOMPARE(valueOf(bytes, "Auth"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "SaveAsHTML"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "5"), encoded(u"Иван Петров"_qs));
    QCOMPARE(valueOf(bytes, "9"), encoded(u"587"_qs));
    // The count is written as a bare decimal number, while the port above is encoded as text.
    QCOMPARE(valueOf(bytes, "TCOUNT"), QByteArray("4"));
    QCOMPARE(valueOf(bytes, "T1"), encoded(u"c@d.ru[ООО Ромашка]"_qs));
    QCOMPARE(valueOf(bytes, "T2"), QByteArray());
}

void TestSettingsSnapshot::passwordThatCannotBeSealedKeepsTheRestOfTheSave()
{
    QVERIFY(save(sample()));
    // Kept as raw bytes, so the later compare shows the stored password was left untouched and not
    // sealed anew.
    const QByteArray sealedBefore = valueOf(m_home.readIni(), "17");

    // A vault that can find no key and cannot make one.
    PasswordVault broken(PasswordVault::KeyStore::File, m_home.iniPath() + QStringLiteral("/no.key"));
    SettingsSnapshot changed = sample();
    changed.mail.password = u"другой"_qs;
    changed.mail.senderName = u"Пётр"_qs;
    changed.recipients = { u"x@y.ru"_qs };
    // The steps are done by hand because the save() helper stops when write() fails, and this test
    // needs the file saved all the same.
    SettingsFile file(m_home.iniPath(), &broken);
    QVERIFY(file.load());
    QString error;
    // A false result here does not mean nothing was written: the name and the list are already in
    // the file object, and only the password was held back.
    QVERIFY(!changed.write(file, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(file.save());

    const QByteArray bytes = m_home.readIni();
    QCOMPARE(valueOf(bytes, "17"), sealedBefore);
    QVERIFY(!bytes.contains(encoded(u"другой"_qs)));
    const SettingsSnapshot read = load();
    QCOMPARE(read.mail.senderName, u"Пётр"_qs);
    // load() uses a working vault, so the old password still opens next to the new name and list.
    QCOMPARE(read.mail.password, u"секрет"_qs);
    QCOMPARE(read.recipients, changed.recipients);
}

// Runs the tests without a GUI application object. The .moc include below is needed because the
// Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSettingsSnapshot)
#include "TestSettingsSnapshot.moc"
