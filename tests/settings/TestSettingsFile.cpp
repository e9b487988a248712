// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"
#include "FileSizeLimit.h"
#include "PasswordVault.h"
#include "SettingsFile.h"
#include "SettingsTestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Leaves out the "current user" flags, which repeat the owner's ones.
constexpr auto kOwnerGroupOther = QFileDevice::Permissions(0x7077);

} // namespace

// Each test writes through a SettingsFile or puts raw bytes in place with writeIni, then checks
// either the typed readers or the bytes on disk. Values set on a SettingsFile reach the disk only
// with save, and load comes first in nearly every test because save refuses to replace a file that
// was not read.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultPathIsNamedAfterTheProgram();
    void missingFileLoadsEmpty();
    void unreadableFileIsAnError();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void booleansAreReadAsIntegers_data();
    void booleansAreReadAsIntegers();
    void integers_data();
    void integers();
    void valuesAreWrittenPlain();
    void newKeysFollowFirstWriteOrder();
    void existingKeysAreUpdatedInPlaceAndOthersKept();
    void repeatedKeyReadsTheFirst();
    void passwordIsNeverStoredInTheClear();
    void emptyPasswordIsAnEmptyValue();
    void codecFormPasswordIsStillRead();
    void passwordSealedUnderAnotherKeyLoadsEmpty();
    void damagedSealedValueLoadsEmpty();
    void windows1251TextIsRead();
    void fileIsPrivate();
    void failedSaveKeepsTheOldFile();
    void saveIntoMissingFolderFails();
    void fileThatWasNotReadIsNotSavedOver();

private:
    SettingsTestHome m_home;
};

void TestSettingsFile::init()
{
    // A failed check in init makes Qt Test skip the test function, so the tests may use vault()
    // and iniPath() without checking them.
    QVERIFY(m_home.setUp());
}

void TestSettingsFile::cleanup()
{
    m_home.tearDown();
}

void TestSettingsFile::defaultPathIsNamedAfterTheProgram()
{
    // The running program is the test itself, hence the name. The other tests pass their own path
    // and do not depend on it.
    QCOMPARE(SettingsFile::defaultPath(), m_home.configDir() + QStringLiteral("/TestSettingsFile.ini"));
}

void TestSettingsFile::missingFileLoadsEmpty()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(!file.exists());
    QString error;
    // A file that does not exist is a normal first start and not an error; every reader then gives
    // its empty value.
    QVERIFY2(file.load(&error), qPrintable(error));
    QCOMPARE(file.readString(QStringLiteral("4")), QString());
    QCOMPARE(file.readPassword(QStringLiteral("17")), QString());
    QCOMPARE(file.readInteger(QStringLiteral("TCOUNT")), 0);
    QVERIFY(!file.readBool(QStringLiteral("Auth")));
    // Loading creates nothing.
    QVERIFY(!QFileInfo::exists(m_home.iniPath()));
}

void TestSettingsFile::unreadableFileIsAnError()
{
    // A folder in the file's place can be neither read nor taken for a missing file. exists() is
    // false in both cases, so it is load that tells them apart.
    QVERIFY(QDir().mkpath(m_home.iniPath()));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(!file.exists());
    QString error;
    QVERIFY(!file.load(&error));
    QVERIFY(error.contains(m_home.iniPath()));
}

void TestSettingsFile::textsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    // A null text is written and comes back empty; QCOMPARE treats the two as equal.
    QTest::newRow("empty") << QString();
    QTest::newRow("address") << u"user@example.org"_qs;
    QTest::newRow("cyrillic") << u"Иван Петров <ёЁ> — «тема»"_qs;
    // Leading and trailing spaces, '=' and brackets all mean something in an ini line, so they
    // survive only if the text is encoded.
    QTest::newRow("ini characters") << u" =;#[OPTIONS]\"' \\ "_qs;
    // Written as it is, this text would break into several lines of the file.
    QTest::newRow("line breaks") << u"one\r\ntwo\nthree"_qs;
    QTest::newRow("entry with name") << u"a@b.ru[ООО Ромашка]"_qs;
    // Each of these letters takes two bytes in UTF-8, so 10000 bytes have to fit on one line.
    QTest::newRow("5000 characters") << QString(5000, QChar(u'Ж'));
}

void TestSettingsFile::textsRoundTrip()
{
    QFETCH(QString, text);
    {
        SettingsFile file(m_home.iniPath(), m_home.vault());
        QVERIFY(file.load());
        file.writeString(QStringLiteral("4"), text);
        file.writeString(QStringLiteral("T0"), text);
        QVERIFY(file.writePassword(QStringLiteral("17"), text));
        QString error;
        QVERIFY2(file.save(&error), qPrintable(error));
    }
    // A second vault has no key in memory, so the password comes back only if the key was kept in
    // the key file.
    PasswordVault nextRun(PasswordVault::KeyStore::File, PasswordVault::defaultKeyFilePath());
    SettingsFile file(m_home.iniPath(), &nextRun);
    QVERIFY(file.exists());
    QVERIFY(file.load());
    QCOMPARE(file.readString(QStringLiteral("4")), text);
    QCOMPARE(file.readString(QStringLiteral("T0")), text);
    QCOMPARE(file.readPassword(QStringLiteral("17")), text);
}

void TestSettingsFile::booleansAreReadAsIntegers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("value");
    QTest::newRow("1") << QByteArray("Auth=1") << true;
    QTest::newRow("2") << QByteArray("Auth=2") << true;
    // Any number but zero is true, negative ones included.
    QTest::newRow("-1") << QByteArray("Auth=-1") << true;
    QTest::newRow("0x10") << QByteArray("Auth=0x10") << true;
    QTest::newRow("$1") << QByteArray("Auth=$1") << true;
    QTest::newRow("0") << QByteArray("Auth=0") << false;
    QTest::newRow("0x0") << QByteArray("Auth=0x0") << false;
    // Words are not understood: "true" fails to parse as a number, reads as 0 and so gives false.
    QTest::newRow("true is not a number") << QByteArray("Auth=true") << false;
    QTest::newRow("abc") << QByteArray("Auth=abc") << false;
    QTest::newRow("empty") << QByteArray("Auth=") << false;
    QTest::newRow("absent") << QByteArray("Other=1") << false;
    QTest::newRow("key case ignored") << QByteArray("AUTH=1") << true;
}

void TestSettingsFile::booleansAreReadAsIntegers()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, value);
    QVERIFY(m_home.writeIni("[OPTIONS]\r\n" + line + "\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QCOMPARE(file.readBool(QStringLiteral("Auth")), value);
}

void TestSettingsFile::integers_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("42") << 42;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    QTest::newRow("spaces around") << QByteArray("  12  ") << 12;
    // Both "$" and "0x" mark a hex number: 1 * 16 + 15 = 31.
    QTest::newRow("$1F") << QByteArray("$1F") << 31;
    QTest::newRow("0x1f") << QByteArray("0x1f") << 31;
    QTest::newRow("0X1F") << QByteArray("0X1F") << 31;
    // Hex digits fill the 32 bits as they stand, so all bits set reads as -1 in a signed int.
    QTest::newRow("hex takes 32 bits") << QByteArray("$FFFFFFFF") << -1;
    // Nine digits, but the value is 16: the limit is on the value, not on the number of digits.
    QTest::newRow("hex leading zeros") << QByteArray("0x000000010") << 16;
    // This needs a 33rd bit, and the result is 0 rather than the low 32 bits.
    QTest::newRow("hex too long") << QByteArray("$100000000") << 0;
    QTest::newRow("garbage") << QByteArray("abc") << 0;
    // The whole value must be a number; the leading 12 is not taken on its own.
    QTest::newRow("trailing garbage") << QByteArray("12abc") << 0;
    QTest::newRow("bad hex digit") << QByteArray("0x1G") << 0;
    QTest::newRow("prefix only") << QByteArray("$") << 0;
    QTest::newRow("sign only") << QByteArray("-") << 0;
    QTest::newRow("inner space") << QByteArray("1 2") << 0;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // One more than the largest int. A decimal number out of range gives 0 and does not wrap to a
    // negative one, unlike the hex row above.
    QTest::newRow("too large") << QByteArray("2147483648") << 0;
    QTest::newRow("far too large") << QByteArray("99999999999999999999999") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestSettingsFile::integers()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, value);
    // The value goes into the file as raw bytes, so rows with spaces or a bad number reach the
    // reader just as a hand-edited file would hold them.
    QVERIFY(m_home.writeIni("[OPTIONS]\r\nTCOUNT=" + stored + "\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QCOMPARE(file.readInteger(QStringLiteral("TCOUNT")), value);
    QCOMPARE(file.readInteger(QStringLiteral("absent")), 0);
}

void TestSettingsFile::valuesAreWrittenPlain()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    file.writeBool(QStringLiteral("Auth"), true);
    file.writeBool(QStringLiteral("SaveAsHTML"), false);
    file.writeInteger(QStringLiteral("TCOUNT"), 12);
    file.writeString(QStringLiteral("4"), u"abc"_qs);
    QVERIFY(file.save());

    const QByteArray bytes = m_home.readIni();
    QVERIFY(bytes.startsWith("[OPTIONS]"));
    QCOMPARE(valueOf(bytes, "Auth"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "SaveAsHTML"), QByteArray("0"));
    QCOMPARE(valueOf(bytes, "TCOUNT"), QByteArray("12"));
    // Only numbers and booleans are readable in the file; a text is kept in the form FieldCodec
    // gives it.
    QCOMPARE(valueOf(bytes, "4"), FieldCodec::encodeField("abc"));
}

void TestSettingsFile::newKeysFollowFirstWriteOrder()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    // T10 stands before T2 and Auth before 4, so neither sorting by number nor by name would give
    // this order.
    const QStringList order { u"Auth"_qs, u"SaveAsHTML"_qs, u"4"_qs, u"17"_qs, u"TCOUNT"_qs, u"T0"_qs,
        u"T1"_qs, u"T10"_qs, u"T2"_qs };
    for (const QString &key : order) {
        // The password goes through writePassword to show that it takes its place in the order
        // like any other key.
        if (key == u"17"_qs)
            QVERIFY(file.writePassword(key, u"p"_qs));
        else
            file.writeString(key, key);
    }
    // Writing a key again does not move it.
    file.writeString(u"Auth"_qs, u"again"_qs);
    QVERIFY(file.save());

    QCOMPARE(keysOf(m_home.readIni()), QStringList { u"[OPTIONS]"_qs } + order);
}

void TestSettingsFile::existingKeysAreUpdatedInPlaceAndOthersKept()
{
    // The file has a comment, a section on each side of [OPTIONS] and keys in an order of their
    // own, all of which save has to keep.
    QVERIFY(m_home.writeIni(
        "; kept comment\r\n[Window]\r\nLeft=10\r\n[OPTIONS]\r\nTCOUNT=5\r\nT0=old\r\nAuth=0\r\n"
        "[Later]\r\nx=y\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    file.writeBool(QStringLiteral("Auth"), true);
    // The only key that is new. It goes to the end of [OPTIONS], after Auth and before [Later],
    // not to the end of the file.
    file.writeString(QStringLiteral("4"), u"new"_qs);
    file.writeInteger(QStringLiteral("TCOUNT"), 1);
    QVERIFY(file.save());

    const QByteArray bytes = m_home.readIni();
    QCOMPARE(keysOf(bytes),
        (QStringList { u"; kept comment"_qs, u"[Window]"_qs, u"Left"_qs, u"[OPTIONS]"_qs, u"TCOUNT"_qs,
            u"T0"_qs, u"Auth"_qs, u"4"_qs, u"[Later]"_qs, u"x"_qs }));
    QCOMPARE(valueOf(bytes, "TCOUNT"), QByteArray("1"));
    // T0 was not written by the test, so even its raw form, which is not encoded, stays as it was.
    QCOMPARE(valueOf(bytes, "T0"), QByteArray("old"));
    QCOMPARE(valueOf(bytes, "Auth"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "Left"), QByteArray("10"));
}

void TestSettingsFile::repeatedKeyReadsTheFirst()
{
    QVERIFY(m_home.writeIni("[OPTIONS]\r\nTCOUNT=2\r\nT0=x\r\nTCOUNT=7\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QCOMPARE(file.readInteger(QStringLiteral("TCOUNT")), 2);
    file.writeInteger(QStringLiteral("TCOUNT"), 3);
    QVERIFY(file.save());
    // Writing the key changes the first line and drops the later one: 2 and 7 become a single
    // TCOUNT=3, so no old value can turn up again.
    QCOMPARE(keysOf(m_home.readIni()), (QStringList { u"[OPTIONS]"_qs, u"TCOUNT"_qs, u"T0"_qs }));
}

void TestSettingsFile::passwordIsNeverStoredInTheClear()
{
    // Cyrillic and ASCII together: the plain tail "hunter2" would show even if the rest were
    // changed by an encoding.
    const QString password = u"Пароль-hunter2"_qs;
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QString error;
    QVERIFY2(file.writePassword(QStringLiteral("17"), password, &error), qPrintable(error));
    QVERIFY(file.writePassword(QStringLiteral("18"), password));
    QVERIFY(file.save());

    const QByteArray bytes = m_home.readIni();
    // The encoded forms count as clear text as well, since anyone can turn them back without a
    // key.
    for (const QByteArray &form :
        { password.toUtf8(), QByteArray("hunter2"), FieldCodec::encodeField(password.toUtf8()),
            password.toUtf8().toBase64(), password.toUtf8().toHex() })
        QVERIFY2(!bytes.contains(form), form.constData());
    const QByteArray value17 = valueOf(bytes, "17");
    const QByteArray value18 = valueOf(bytes, "18");
    // The prefix marks a sealed value, and readPassword needs it to tell such a value from one in
    // codec form.
    QVERIFY(value17.startsWith("!S1:"));
    QVERIFY(value18.startsWith("!S1:"));
    // The same password under two keys gives two values, so the file does not show that they are
    // equal.
    QVERIFY(value17 != value18);
    // Everything written is ASCII, so the file reads the same in any of the usual encodings.
    for (char c : bytes)
        QVERIFY(uchar(c) < 0x80);
}

void TestSettingsFile::emptyPasswordIsAnEmptyValue()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QVERIFY(file.writePassword(QStringLiteral("17"), QString()));
    QVERIFY(file.save());
    // An empty password skips the vault: the key's line is there with nothing after the '='.
    QCOMPARE(valueOf(m_home.readIni(), "17"), QByteArray());
    // No key is made for nothing.
    QVERIFY(!QFileInfo::exists(PasswordVault::defaultKeyFilePath()));
}

void TestSettingsFile::codecFormPasswordIsStillRead()
{
    // No "!S1:" in front, so the value is decoded as an ordinary field and the vault is not asked.
    QVERIFY(m_home.writeIni("[OPTIONS]\r\n17=" + FieldCodec::encodeField(u"старый"_qs.toUtf8()) + "\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QCOMPARE(file.readPassword(QStringLiteral("17")), u"старый"_qs);
}

void TestSettingsFile::passwordSealedUnderAnotherKeyLoadsEmpty()
{
    {
        // This key lies outside the default path, so the vaults below cannot find it.
        PasswordVault otherUser(PasswordVault::KeyStore::File, m_home.root() + QStringLiteral("/other.key"));
        SettingsFile file(m_home.iniPath(), &otherUser);
        QVERIFY(file.load());
        QVERIFY(file.writePassword(QStringLiteral("17"), u"theirs"_qs));
        file.writeString(QStringLiteral("4"), u"kept"_qs);
        QVERIFY(file.save());
    }
    // First with no key of our own at all, then with one.
    for (int round = 0; round < 2; ++round) {
        PasswordVault vault(PasswordVault::KeyStore::File, PasswordVault::defaultKeyFilePath());
        if (round == 1) {
            QByteArray unused;
            QVERIFY(vault.protect("x", &unused));
        }
        SettingsFile file(m_home.iniPath(), &vault);
        QVERIFY(file.load());
        QCOMPARE(file.readPassword(QStringLiteral("17")), QString());
        // One password that cannot be opened spoils neither the load nor the other values.
        QCOMPARE(file.readString(QStringLiteral("4")), u"kept"_qs);
    }
}

void TestSettingsFile::damagedSealedValueLoadsEmpty()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QVERIFY(file.writePassword(QStringLiteral("17"), u"secret"_qs));
    QVERIFY(file.save());
    QByteArray bytes = m_home.readIni();
    const QByteArray line = "17=" + valueOf(bytes, "17");
    QByteArray damaged = line;
    // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change.
    damaged[line.size() - 2] = damaged[line.size() - 2] == 'A' ? 'B' : 'A';
    // Adds two more bad values in the same step: 18 has a '*', which is not in the base64
    // alphabet, and 19 has the prefix and nothing after it.
    bytes.replace(line, damaged + "\r\n18=!S1:not*base64\r\n19=!S1:");
    QVERIFY(m_home.writeIni(bytes));

    // Loading again into the same object must replace the good password it still holds from the
    // write above.
    QVERIFY(file.load());
    QCOMPARE(file.readPassword(QStringLiteral("17")), QString());
    QCOMPARE(file.readPassword(QStringLiteral("18")), QString());
    QCOMPARE(file.readPassword(QStringLiteral("19")), QString());
}

void TestSettingsFile::windows1251TextIsRead()
{
    // "Привет" in windows-1251, as older systems stored it.
    const QByteArray cp1251("\xcf\xf0\xe8\xe2\xe5\xf2");
    // These bytes are not valid UTF-8, as 0xcf has to be followed by a byte from 0x80 to 0xbf and
    // 0xf0 is not one. That is what lets the reader tell the two encodings apart.
    QVERIFY(m_home.writeIni("[OPTIONS]\r\nT0=" + FieldCodec::encodeField(cp1251) + "\r\n"));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QCOMPARE(file.readString(QStringLiteral("T0")), u"Привет"_qs);
}

void TestSettingsFile::fileIsPrivate()
{
    QVERIFY(m_home.writeIni("[OPTIONS]\r\n"));
    // Group and others may read the file at first, so a save that just kept the old permissions
    // would fail the check below.
    QVERIFY(QFile::setPermissions(m_home.iniPath(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    QVERIFY(file.save());
    QCOMPARE(QFileInfo(m_home.iniPath()).permissions() & kOwnerGroupOther,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The second case is a file made from nothing, where there are no permissions to tighten.
    QVERIFY(QFile::remove(m_home.iniPath()));
    QVERIFY(file.save());
    QCOMPARE(QFileInfo(m_home.iniPath()).permissions() & kOwnerGroupOther,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestSettingsFile::failedSaveKeepsTheOldFile()
{
    SettingsFile file(m_home.iniPath(), m_home.vault());
    QVERIFY(file.load());
    file.writeString(QStringLiteral("4"), u"old"_qs);
    QVERIFY(file.save());
    const QByteArray before = m_home.readIni();

    file.writeString(QStringLiteral("4"), u"new"_qs);
    // 5000 characters cannot fit in the 1024 bytes allowed below, so the save breaks off while
    // writing.
    file.writeString(QStringLiteral("T0"), QString(5000, QChar(u'x')));
    QString error;
    bool saved1 = true;
    {
        // The limit holds only inside this block; the later save needs it lifted.
        FileSizeLimit limit(1024);
        // If the limit could not be set, the save would succeed and the test would blame the wrong
        // thing.
        QVERIFY(limit.isActive());
        saved1 = file.save(&error);
    }

    QVERIFY(!saved1);
    QVERIFY(error.contains(m_home.iniPath()));
    QCOMPARE(m_home.readIni(), before);
    // No half-written helper file may stay behind next to the settings.
    QCOMPARE(QDir(m_home.configDir()).entryList(QDir::Files), QStringList { u"tarnwick.ini"_qs });

    // With room again the same data is saved whole.
    QVERIFY(file.save());
    SettingsFile reread(m_home.iniPath(), m_home.vault());
    QVERIFY(reread.load());
    QCOMPARE(reread.readString(QStringLiteral("4")), u"new"_qs);
    QCOMPARE(reread.readString(QStringLiteral("T0")).size(), 5000);
}

void TestSettingsFile::saveIntoMissingFolderFails()
{
    const QString path = m_home.root() + QStringLiteral("/missing/tarnwick.ini");
    SettingsFile file(path, m_home.vault());
    // Loading succeeds because there is no file, so the failure below is due to the folder and not
    // to a load left out.
    QVERIFY(file.load());
    file.writeBool(QStringLiteral("Auth"), true);
    QString error;
    QVERIFY(!file.save(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
}

void TestSettingsFile::fileThatWasNotReadIsNotSavedOver()
{
    const QByteArray before("[OPTIONS]\r\nTCOUNT=1\r\nT0=YUBiLnJ1\r\n");
    QVERIFY(m_home.writeIni(before));
    SettingsFile file(m_home.iniPath(), m_home.vault());
    // Set without a load, so the object knows nothing of T0, and saving would lose it.
    file.writeInteger(QStringLiteral("TCOUNT"), 0);
    QString error;
    QVERIFY(!file.save(&error));
    QVERIFY(error.contains(m_home.iniPath()));
    QCOMPARE(m_home.readIni(), before);

    QVERIFY(file.load());
    file.writeInteger(QStringLiteral("TCOUNT"), 0);
    QVERIFY(file.save());
    // After a load the same change goes through, and T0 is still in its place.
    QCOMPARE(keysOf(m_home.readIni()), (QStringList { u"[OPTIONS]"_qs, u"TCOUNT"_qs, u"T0"_qs }));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "TestSettingsFile.moc"
