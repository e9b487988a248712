// SPDX-License-Identifier: GPL-3.0-or-later
#include "FieldCodec.h"
#include "GuiTestMain.h"
#include "LabeledEdit.h"
#include "PasswordVault.h"
#include "ProgramWindows.h"
#include "SettingsFile.h"
#include "SettingsSnapshot.h"
#include "Windows1251.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>

// The settings dialog's values through a real settings file in a temporary
// settings folder.
class TestTForm2Settings : public QObject, private ProgramWindows
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void noFileKeepsDefaultsAndCreatesNothing();
    void roundTripEveryField();
    void numberedKeysFollowComponentOrder();
    void storedHostAndLoginWinOverDerived();
    void emptyFileEmptiesEverything();
    void entryCount_data();
    void entryCount();
    void authFlag_data();
    void authFlag();
    void staleLongerListIsNotRead();
    void codecPasswordReadAndResealed();
    void applySaves();
    void closeBoxSaves();
    void saveFailureIsShown();
    void unreadableFileIsNeverSavedOver();

private:
    void restart();
    void writeRawFile(const QByteArray &body);
    QByteArray rawFile() const;
    static QByteArray codec(const QString &text) { return SpecUtils::EncodeField(text.toUtf8()); }
};

void TestTForm2Settings::initTestCase()
{
    QVERIFY(m_home.isValid());
    createForm1();
}

void TestTForm2Settings::cleanupTestCase()
{
    m_form1.reset();
}

void TestTForm2Settings::init()
{
    QFile::remove(SettingsFile::defaultPath());
    m_prompter.clear();
}

void TestTForm2Settings::cleanup()
{
    destroyForm2();
    QDir(SettingsFile::defaultPath()).removeRecursively();
    QFile::remove(SettingsFile::defaultPath());
}

// As at program end and the next start: the dialog is destroyed, which
// saves, and created again, which loads.
void TestTForm2Settings::restart()
{
    destroyForm2();
    createForm2();
}

void TestTForm2Settings::writeRawFile(const QByteArray &body)
{
    QFile file(SettingsFile::defaultPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[OPTIONS]\r\n" + body);
}

QByteArray TestTForm2Settings::rawFile() const
{
    QFile file(SettingsFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestTForm2Settings::noFileKeepsDefaultsAndCreatesNothing()
{
    createForm2();
    QCOMPARE(m_form2->smtpHost(), u"smtp.mail.ru"_qs);
    QCOMPARE(m_form2->smtpPort(), u"25"_qs);
    QCOMPARE(m_form2->responseTimeout(), u"6000"_qs);
    QVERIFY(!QFile::exists(SettingsFile::defaultPath()));
    QVERIFY(m_prompter.shown().isEmpty());
}

void TestTForm2Settings::roundTripEveryField()
{
    createForm2();
    edit("LabeledEdit1")->setText(u"иван@почта.рф"_qs);
    edit("LabeledEdit2")->setText(u"Иван Петров"_qs);
    edit("LabeledEdit3")->setText(u"mx.example.com"_qs);
    edit("LabeledEdit7")->setText(u"587"_qs);
    edit("LabeledEdit8")->setText(u"12000"_qs);
    edit("LabeledEdit6")->setText(u"Тема: «новости» №1"_qs);
    edit("LabeledEdit4")->setText(u"ivan"_qs);
    edit("LabeledEdit5")->setText(u"пароль-Secret1"_qs);
    edit("LabeledEdit10")->setText(u"пароль-Secret2"_qs);
    checkBox("CheckBox1")->setChecked(true);
    checkBox("CheckBox2")->setChecked(true);
    m_form2->addRecipient(u"a@b.ru[Анна]"_qs, true);
    m_form2->addRecipient(QString(), false);
    m_form2->addRecipient(u"c@d.ru"_qs, true);

    restart();

    QVERIFY2(m_prompter.shown().isEmpty(), qPrintable(m_prompter.messages().join(u'\n')));
    QCOMPARE(m_form2->authorAddress(), u"иван@почта.рф"_qs);
    QCOMPARE(m_form2->authorName(), u"Иван Петров"_qs);
    QCOMPARE(m_form2->smtpHost(), u"mx.example.com"_qs);
    QCOMPARE(m_form2->smtpPort(), u"587"_qs);
    QCOMPARE(m_form2->responseTimeout(), u"12000"_qs);
    QCOMPARE(m_form2->subject(), u"Тема: «новости» №1"_qs);
    QCOMPARE(m_form2->login(), u"ivan"_qs);
    QCOMPARE(m_form2->password(), u"пароль-Secret1"_qs);
    QCOMPARE(m_form2->passwordAgain(), u"пароль-Secret2"_qs);
    QVERIFY(m_form2->authorization());
    QVERIFY(m_form2->sendAsHtml());
    QVERIFY(edit("LabeledEdit4")->isEnabled() && edit("LabeledEdit5")->isEnabled());
    QCOMPARE(m_form2->recipientCount(), 3);
    QCOMPARE(m_form2->recipientEntry(0), u"a@b.ru[Анна]"_qs);
    QCOMPARE(m_form2->recipientEntry(1), QString());
    QCOMPARE(m_form2->recipientEntry(2), u"c@d.ru"_qs);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!m_form2->isRecipientChecked(i));

    // The file: keys in their order, passwords never in the clear.
    const QByteArray raw = rawFile();
    QStringList keys;
    for (const QByteArray &line : raw.split('\n')) {
        if (line.contains('='))
            keys.append(QString::fromLatin1(line.left(line.indexOf('='))));
    }
    QCOMPARE(keys,
        (QStringList { u"Auth"_qs, u"SaveAsHTML"_qs, u"4"_qs, u"5"_qs, u"8"_qs, u"9"_qs, u"10"_qs, u"11"_qs,
            u"16"_qs, u"17"_qs, u"18"_qs, u"TCOUNT"_qs, u"T0"_qs, u"T1"_qs, u"T2"_qs }));
    for (const QString &secret : { u"пароль-Secret1"_qs, u"пароль-Secret2"_qs }) {
        QVERIFY(!raw.contains(secret.toUtf8()));
        QVERIFY(!raw.contains(codec(secret)));
        QVERIFY(!raw.contains(Windows1251::encode(secret)));
        QVERIFY(!raw.contains("Secret"));
    }
    QVERIFY(raw.contains("\nTCOUNT=3"));
    QCOMPARE(QFile(SettingsFile::defaultPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

void TestTForm2Settings::numberedKeysFollowComponentOrder()
{
    createForm2();
    const QList<QWidget *> &components = m_form2->components();
    QCOMPARE(components.size(), 33);
    QList<int> positions;
    for (int i = 0; i < components.size(); ++i) {
        if (auto *labeled = qobject_cast<LabeledEdit *>(components.at(i))) {
            positions.append(i);
            labeled->setText(u"value %1"_qs.arg(i));
        }
    }
    QCOMPARE(positions,
        QList<int>(SettingsSnapshot::kEditPositions.begin(), SettingsSnapshot::kEditPositions.end()));
    destroyForm2();

    PasswordVault vault(PasswordVault::KeyStore::File);
    SettingsFile file(SettingsFile::defaultPath(), &vault);
    QVERIFY(file.load());
    for (const int key : { 4, 5, 8, 9, 10, 11, 16 })
        QCOMPARE(file.readString(QString::number(key)), u"value %1"_qs.arg(key));
    QCOMPARE(file.readPassword(u"17"_qs), u"value 17"_qs);
    QCOMPARE(file.readPassword(u"18"_qs), u"value 18"_qs);
}

void TestTForm2Settings::storedHostAndLoginWinOverDerived()
{
    writeRawFile("4=" + codec(u"ivan@mail.ru"_qs) + "\r\n8=" + codec(u"mx.other.org"_qs)
        + "\r\n16=" + codec(u"другой"_qs) + "\r\n");
    createForm2();
    QCOMPARE(m_form2->authorAddress(), u"ivan@mail.ru"_qs);
    QCOMPARE(m_form2->smtpHost(), u"mx.other.org"_qs);
    QCOMPARE(m_form2->login(), u"другой"_qs);
}

void TestTForm2Settings::emptyFileEmptiesEverything()
{
    writeRawFile({});
    createForm2();
    for (const QWidget *component : m_form2->components()) {
        if (auto *labeled = qobject_cast<const LabeledEdit *>(component))
            QVERIFY2(labeled->text().isEmpty(), qPrintable(labeled->objectName()));
    }
    QVERIFY(!m_form2->authorization());
    QVERIFY(!m_form2->sendAsHtml());
    QVERIFY(!edit("LabeledEdit4")->isEnabled());
    QCOMPARE(m_form2->recipientCount(), 0);
}

void TestTForm2Settings::entryCount_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("entries");
    const QByteArray t0 = "T0=" + codec(u"a@b.ru[Иван]"_qs) + "\r\n";
    QTest::newRow("missing keys give empty entries")
        << ("TCOUNT=3\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_qs, QString(), QString() };
    QTest::newRow("hex 0x") << ("TCOUNT=0x1\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_qs };
    QTest::newRow("hex $") << ("TCOUNT=$2\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_qs, QString() };
    QTest::newRow("zero") << ("TCOUNT=0\r\n" + t0) << QStringList();
    QTest::newRow("negative") << ("TCOUNT=-2\r\n" + t0) << QStringList();
    QTest::newRow("garbage") << ("TCOUNT=много\r\n" + t0) << QStringList();
    QTest::newRow("missing count") << t0 << QStringList();
}

void TestTForm2Settings::entryCount()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, entries);
    writeRawFile(body);
    createForm2();
    QStringList loaded;
    for (int i = 0; i < m_form2->recipientCount(); ++i) {
        loaded.append(m_form2->recipientEntry(i));
        QVERIFY(!m_form2->isRecipientChecked(i));
    }
    QCOMPARE(loaded, entries);
}

void TestTForm2Settings::authFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("other non-zero") << QByteArray("7") << true;
    QTest::newRow("hex") << QByteArray("0x1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("text") << QByteArray("yes") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestTForm2Settings::authFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    writeRawFile("Auth=" + value + "\r\n16=" + codec(u"login"_qs) + "\r\n");
    createForm2();
    QCOMPARE(m_form2->authorization(), on);
    for (const char *name : { "LabeledEdit4", "LabeledEdit5", "LabeledEdit10" })
        QCOMPARE(edit(name)->isEnabled(), on);
    QCOMPARE(m_form2->login(), u"login"_qs);
}

void TestTForm2Settings::staleLongerListIsNotRead()
{
    createForm2();
    for (const QString &entry : { u"a@b.ru"_qs, u"c@d.ru"_qs, u"e@f.ru"_qs })
        m_form2->addRecipient(entry, true);
    restart();
    m_form2->selectRecipient(2);
    button("BitBtn6")->click();
    m_form2->selectRecipient(0);
    button("BitBtn6")->click();
    restart();

    QCOMPARE(m_form2->recipientCount(), 1);
    QCOMPARE(m_form2->recipientEntry(0), u"c@d.ru"_qs);
    const QByteArray raw = rawFile();
    QVERIFY(raw.contains("\nTCOUNT=1"));
    QVERIFY(raw.contains("\nT2=")); // stale keys stay, unread
}

void TestTForm2Settings::codecPasswordReadAndResealed()
{
    writeRawFile("Auth=1\r\n17=" + codec(u"секрет"_qs) + "\r\n18=" + codec(u"секрет"_qs) + "\r\n");
    createForm2();
    QCOMPARE(m_form2->password(), u"секрет"_qs);
    QCOMPARE(m_form2->passwordAgain(), u"секрет"_qs);
    restart();
    QCOMPARE(m_form2->password(), u"секрет"_qs);
    const QByteArray raw = rawFile();
    QVERIFY(!raw.contains(codec(u"секрет"_qs)));
    QVERIFY(!raw.contains(u"секрет"_qs.toUtf8()));
    QVERIFY(raw.contains("\n17="));
}

void TestTForm2Settings::applySaves()
{
    createForm2();
    m_form2->show();
    edit("LabeledEdit6")->setText(u"Применённая тема"_qs);
    button("BitBtn1")->click();
    QVERIFY(!m_form2->isVisible());
    QVERIFY(rawFile().contains("11=" + codec(u"Применённая тема"_qs)));
    // The dialog keeps every value.
    QCOMPARE(m_form2->subject(), u"Применённая тема"_qs);
}

void TestTForm2Settings::closeBoxSaves()
{
    createForm2();
    m_form2->show();
    edit("LabeledEdit2")->setText(u"Закрыто крестиком"_qs);
    QVERIFY(m_form2->close());
    QVERIFY(rawFile().contains("5=" + codec(u"Закрыто крестиком"_qs)));
}

void TestTForm2Settings::saveFailureIsShown()
{
    createForm2();
    // A folder where the file should be: the save cannot replace it.
    QVERIFY(QDir().mkpath(SettingsFile::defaultPath()));
    edit("LabeledEdit2")->setText(u"x"_qs);
    QVERIFY(!m_form2->SaveSettings());
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().first().text.contains(SettingsFile::defaultPath()));
}

void TestTForm2Settings::unreadableFileIsNeverSavedOver()
{
    // A settings file that exists but whose reading fails: this process's
    // memory file reads with an I/O error at offset 0, even for root.
    if (!QFile::link(u"/proc/self/mem"_qs, SettingsFile::defaultPath()))
        QSKIP("cannot make the symbolic link");
    createForm2();
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Error);
    QCOMPARE(m_form2->smtpHost(), u"smtp.mail.ru"_qs); // the form's defaults

    // The file reads again later (say, a network folder came back): the
    // defaults shown since the start must not replace what it holds.
    QVERIFY(QFile::remove(SettingsFile::defaultPath()));
    const QByteArray stored
        = "[OPTIONS]\r\n5=" + codec(u"Иван"_qs) + "\r\nTCOUNT=1\r\nT0=" + codec(u"a@b.ru"_qs) + "\r\n";
    {
        QFile file(SettingsFile::defaultPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    edit("LabeledEdit2")->setText(u"x"_qs);
    destroyForm2();
    QCOMPARE(m_prompter.shown().size(), 2);
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QCOMPARE(rawFile(), stored);
}

TARNWICK_GUI_TEST_MAIN(TestTForm2Settings)
#include "TestTForm2Settings.moc"
