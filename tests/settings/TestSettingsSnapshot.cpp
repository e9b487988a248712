// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"
#include "PasswordVault.h"
#include "SettingsFile.h"
#include "SettingsSnapshot.h"
#include "SettingsTestHome.h"

#include <QTest>

namespace {

QByteArray encoded(const QString &text)
{
    return SpecUtils::EncodeField(text.toUtf8());
}

SettingsSnapshot sample()
{
    SettingsSnapshot s;
    s.auth = true;
    s.saveAsHtml = true;
    s.edits = { { 4, u"ivan@пример.рф"_qs }, { 5, u"Иван Петров"_qs }, { 8, u"mail.example.org"_qs },
        { 9, u"587"_qs }, { 10, u"6000"_qs }, { 11, u"Тема письма"_qs }, { 16, u"ivan"_qs },
        { 17, u"секрет"_qs }, { 18, u"секрет"_qs } };
    s.recipients = { u"a@b.ru"_qs, u"c@d.ru[ООО Ромашка]"_qs, QString(), u"e@f.ru"_qs };
    return s;
}

} // namespace

class TestSettingsSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editPositionsNeverMove();
    void roundTripsThroughTheFile();
    void newFileListsKeysInWritingOrder();
    void shorterListLeavesStaleKeys();
    void emptyFileGivesEmptyFields();
    void entryCount_data();
    void entryCount();
    void codecFormPasswordIsRewrittenSealed();
    void storedValuesAreTheFieldCodecForm();
    void passwordThatCannotBeSealedKeepsTheRestOfTheSave();

private:
    bool save(const SettingsSnapshot &snapshot, PasswordVault *vault = nullptr);
    SettingsSnapshot load();

    SettingsTestHome m_home;
};

void TestSettingsSnapshot::init()
{
    QVERIFY(m_home.setUp());
}

void TestSettingsSnapshot::cleanup()
{
    m_home.tearDown();
}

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

SettingsSnapshot TestSettingsSnapshot::load()
{
    PasswordVault vault(PasswordVault::KeyStore::File, PasswordVault::defaultKeyFilePath());
    SettingsFile file(m_home.iniPath(), &vault);
    if (!file.load())
        return {};
    return SettingsSnapshot::read(file);
}

void TestSettingsSnapshot::editPositionsNeverMove()
{
    QCOMPARE(SettingsSnapshot::kEditPositions, (std::array<int, 9> { 4, 5, 8, 9, 10, 11, 16, 17, 18 }));
}

void TestSettingsSnapshot::roundTripsThroughTheFile()
{
    const SettingsSnapshot written = sample();
    QVERIFY(save(written));
    const SettingsSnapshot read = load();
    QCOMPARE(read.auth, true);
    QCOMPARE(read.saveAsHtml, true);
    QCOMPARE(read.edits, written.edits);
    QCOMPARE(read.recipients, written.recipients);

    SettingsSnapshot off;
    QVERIFY(save(off));
    const SettingsSnapshot cleared = load();
    QCOMPARE(cleared.auth, false);
    QCOMPARE(cleared.saveAsHtml, false);
    QCOMPARE(cleared.recipients, QStringList());
    for (int position : SettingsSnapshot::kEditPositions)
        QCOMPARE(cleared.edits.value(position, u"<absent>"_qs), QString());
}

void TestSettingsSnapshot::newFileListsKeysInWritingOrder()
{
    QVERIFY(save(sample()));
    QCOMPARE(keysOf(m_home.readIni()),
        (QStringList { u"[OPTIONS]"_qs, u"Auth"_qs, u"SaveAsHTML"_qs, u"4"_qs, u"5"_qs, u"8"_qs, u"9"_qs,
            u"10"_qs, u"11"_qs, u"16"_qs, u"17"_qs, u"18"_qs, u"TCOUNT"_qs, u"T0"_qs, u"T1"_qs, u"T2"_qs,
            u"T3"_qs }));
}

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
    const SettingsSnapshot read = load();
    QVERIFY(!read.auth);
    QVERIFY(!read.saveAsHtml);
    QCOMPARE(read.recipients, QStringList());
    QCOMPARE(read.edits.keys(),
        QList<int>(SettingsSnapshot::kEditPositions.begin(), SettingsSnapshot::kEditPositions.end()));
    for (const QString &text : read.edits)
        QCOMPARE(text, QString());
}

void TestSettingsSnapshot::entryCount_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("entries");
    const QByteArray t0 = "T0=" + encoded(u"a@b.ru"_qs) + "\r\n";
    const QByteArray t1 = "T1=" + encoded(u"c@d.ru"_qs) + "\r\n";
    QTest::newRow("3 with only T0") << "TCOUNT=3\r\n" + t0
                                    << QStringList { u"a@b.ru"_qs, QString(), QString() };
    QTest::newRow("hexadecimal") << "TCOUNT=$2\r\n" + t0 + t1 << QStringList { u"a@b.ru"_qs, u"c@d.ru"_qs };
    QTest::newRow("fewer than keys") << "TCOUNT=1\r\n" + t0 + t1 << QStringList { u"a@b.ru"_qs };
    QTest::newRow("zero") << "TCOUNT=0\r\n" + t0 << QStringList();
    QTest::newRow("negative") << "TCOUNT=-2\r\n" + t0 << QStringList();
    QTest::newRow("not a number") << "TCOUNT=many\r\n" + t0 << QStringList();
    QTest::newRow("absent") << t0 << QStringList();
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

void TestSettingsSnapshot::codecFormPasswordIsRewrittenSealed()
{
    QVERIFY(m_home.writeIni(
        "[OPTIONS]\r\n17=" + encoded(u"пароль"_qs) + "\r\n18=" + encoded(u"пароль"_qs) + "\r\n"));
    const SettingsSnapshot read = load();
    QCOMPARE(read.edits.value(17), u"пароль"_qs);
    QCOMPARE(read.edits.value(18), u"пароль"_qs);

    QVERIFY(save(read));
    const QByteArray bytes = m_home.readIni();
    QVERIFY(valueOf(bytes, "17").startsWith("!S1:"));
    QVERIFY(valueOf(bytes, "18").startsWith("!S1:"));
    QVERIFY(!bytes.contains(encoded(u"пароль"_qs)));
    QCOMPARE(load().edits.value(17), u"пароль"_qs);
}

void TestSettingsSnapshot::storedValuesAreTheFieldCodecForm()
{
    QVERIFY(save(sample()));
    const QByteArray bytes = m_home.readIni();
    QCOMPARE(valueOf(bytes, "Auth"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "SaveAsHTML"), QByteArray("1"));
    QCOMPARE(valueOf(bytes, "5"), encoded(u"Иван Петров"_qs));
    QCOMPARE(valueOf(bytes, "9"), encoded(u"587"_qs));
    QCOMPARE(valueOf(bytes, "TCOUNT"), QByteArray("4"));
    QCOMPARE(valueOf(bytes, "T1"), encoded(u"c@d.ru[ООО Ромашка]"_qs));
    QCOMPARE(valueOf(bytes, "T2"), QByteArray());
}

void TestSettingsSnapshot::passwordThatCannotBeSealedKeepsTheRestOfTheSave()
{
    QVERIFY(save(sample()));
    const QByteArray sealedBefore = valueOf(m_home.readIni(), "17");

    // A vault that can find no key and cannot make one.
    PasswordVault broken(PasswordVault::KeyStore::File, m_home.iniPath() + QStringLiteral("/no.key"));
    SettingsSnapshot changed = sample();
    changed.edits[17] = u"другой"_qs;
    changed.edits[5] = u"Пётр"_qs;
    changed.recipients = { u"x@y.ru"_qs };
    SettingsFile file(m_home.iniPath(), &broken);
    QVERIFY(file.load());
    QString error;
    QVERIFY(!changed.write(file, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(file.save());

    const QByteArray bytes = m_home.readIni();
    QCOMPARE(valueOf(bytes, "17"), sealedBefore);
    QVERIFY(!bytes.contains(encoded(u"другой"_qs)));
    const SettingsSnapshot read = load();
    QCOMPARE(read.edits.value(5), u"Пётр"_qs);
    QCOMPARE(read.edits.value(17), u"секрет"_qs);
    QCOMPARE(read.recipients, changed.recipients);
}

QTEST_GUILESS_MAIN(TestSettingsSnapshot)
#include "TestSettingsSnapshot.moc"
