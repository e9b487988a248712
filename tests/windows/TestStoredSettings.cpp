// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"
#include "FieldCodec.h"
#include "GuiTestMain.h"
#include "InlinePictures.h"
#include "LetterDraft.h"
#include "PasswordVault.h"
#include "ProgramFixture.h"
#include "RecipientList.h"
#include "SettingsFile.h"
#include "Windows1251.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>

using namespace Qt::StringLiterals;

// The settings as the program loads, applies and saves them, through a real
// settings file in a temporary settings folder.
class TestStoredSettings : public QObject, private ProgramFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after each test function, and again for each row of
    // a data table, so rows share no settings file.
    void init();
    void cleanup();

    void noFileKeepsDefaultsAndCreatesNothing();
    void roundTripEveryField();
    void eachFieldHasItsKey();
    void storedHostAndLoginWinOverDerived();
    void emptyFileEmptiesEverything();
    // A slot whose name ends in _data fills the table for the slot of the same name, which then
    // runs once per row. The two names must stay in step.
    void storedNumbersOutOfReachShowTheDefault_data();
    void storedNumbersOutOfReachShowTheDefault();
    void entryCount_data();
    void entryCount();
    void authFlag_data();
    void authFlag();
    void staleLongerListIsNotRead();
    void codecPasswordReadAndResealed();
    void closingTheDialogAppliesAndSaves_data();
    void closingTheDialogAppliesAndSaves();
    void onlyAppliedSettingsCount();
    void saveFailureIsShown();
    void unreadableFileIsNeverSavedOver();
    void letterAndAttachmentsSurviveARestart();
    void restoredDraftSurvivesIdleAndRestarts();
    void draftKeepsItsPictures();
    void clearEmptiesTheDraft();

private:
    // As at program end and the next start: the program saves and goes, and
    // a new one loads.
    void restart();
    // The body follows the [OPTIONS] line as given, so callers write whole "key=value" lines, each
    // ended with CRLF.
    void writeRawFile(const QByteArray &body);
    QByteArray rawFile() const;
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(name); }
    QList<bool> marks() const;
    // A text value as the settings file holds it: the UTF-8 bytes put through FieldCodec. Port and
    // wait are stored in this form too, while TCOUNT and Auth are plain.
    static QByteArray codec(const QString &text) { return FieldCodec::encodeField(text.toUtf8()); }
};

void TestStoredSettings::init()
{
    // A failed check in init() makes Qt Test skip the test function, so nothing runs without a
    // valid temporary home.
    QVERIFY(m_home.isValid());
    QFile::remove(SettingsFile::defaultPath());
    m_prompter.clear();
}

// Runs even when a check has failed, since a failed check only returns from the test function.
// Tests can therefore leave the program running and files behind.
void TestStoredSettings::cleanup()
{
    // Stopping saves the settings, so it comes before the removals; the other way round the file
    // would be written again and reach the next test.
    stopProgram();
    // The path may hold a folder, left by saveFailureIsShown(), or a file or link. Each of the two
    // calls does nothing for the kind it is not meant for.
    QDir(SettingsFile::defaultPath()).removeRecursively();
    QFile::remove(SettingsFile::defaultPath());
}

// The dialog, the main window and their widgets belong to the program that goes, so pointers taken
// before this call must be fetched again after it.
void TestStoredSettings::restart()
{
    stopProgram();
    startProgram();
}

// A failed check here returns only from this helper: the test is counted as failed, but its
// remaining lines still run. The file is closed on return, so the bytes are on disk before the
// program starts.
void TestStoredSettings::writeRawFile(const QByteArray &body)
{
    QVERIFY(QDir().mkpath(QFileInfo(SettingsFile::defaultPath()).path()));
    QFile file(SettingsFile::defaultPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[OPTIONS]\r\n" + body);
}

// A file that is missing or cannot be opened reads as empty, so a check that something is absent
// also passes when there is no file.
QByteArray TestStoredSettings::rawFile() const
{
    QFile file(SettingsFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The marks in entry order, gathered into a list so that a test can compare them all at once.
QList<bool> TestStoredSettings::marks() const
{
    QList<bool> checked;
    for (int i = 0; i < recipients().count(); ++i)
        checked << recipients().isChecked(i);
    return checked;
}

void TestStoredSettings::noFileKeepsDefaultsAndCreatesNothing()
{
    startProgram();
    // A new setup sends HTML.
    MailSettings defaults;
    defaults.sendAsHtml = true;
    // Checked in both places: the dialog holds what is shown, the program what was last applied,
    // and after loading they must agree.
    QVERIFY(settingsDialog().settings() == defaults);
    QVERIFY(m_program->settings() == defaults);
    QVERIFY(child<QCheckBox>("sendAsHtml")->isChecked());
    QCOMPARE(edit("smtpHost")->text(), u"smtp.mail.ru"_s);
    QCOMPARE(child<QSpinBox>("smtpPort")->value(), 25);
    QCOMPARE(child<QSpinBox>("replyWait")->value(), 6000);
    // Only starting is tested here. The program is still running, so the save made at its end has
    // not happened yet.
    QVERIFY(!QFile::exists(SettingsFile::defaultPath()));
    QVERIFY(m_prompter.shown().isEmpty());
}

void TestStoredSettings::roundTripEveryField()
{
    startProgram();
    // The values are chosen to differ from the usual ones, such as port 587 against 25 and a wait
    // of 12000 against 6000, so a field that is not stored shows up as a difference after the
    // restart.
    MailSettings typed;
    typed.senderAddress = u"иван@почта.рф"_s;
    typed.senderName = u"Иван Петров"_s;
    typed.smtpHost = u"mx.example.com"_s;
    typed.smtpPort = 587;
    typed.replyWaitMs = 12000;
    typed.subject = u"Тема: «новости» №1"_s;
    typed.login = u"ivan"_s;
    typed.password = u"пароль-Secret1"_s;
    // Differs from the first password so that one key used for both, or the two swapped, would be
    // noticed.
    typed.passwordAgain = u"пароль-Secret2"_s;
    typed.useAuthentication = true;
    typed.sendAsHtml = true;
    typed.retryPauseSeconds = 75;
    typed.oauthRedirectPort = 50123;
    typed.perDay = 450;
    // Marked, unmarked, marked: the all-false list expected after the restart then shows that
    // marks were dropped and not merely never set. The empty entry in the middle must keep its
    // place and its own key, T1.
    recipients().append(u"a@b.ru[Анна]"_s, true);
    recipients().append(QString(), false);
    recipients().append(u"c@d.ru"_s, true);
    applySettings(typed);

    restart();

    QVERIFY2(m_prompter.shown().isEmpty(), qPrintable(m_prompter.messages().join(u'\n')));
    QVERIFY(m_program->settings() == typed);
    QVERIFY(settingsDialog().settings() == typed);
    // These fields can be edited because authentication was stored as on; authFlag() covers the
    // other case.
    QVERIFY(edit("login")->isEnabled() && edit("password")->isEnabled());
    QCOMPARE(recipients().entries(), (QStringList { u"a@b.ru[Анна]"_s, QString(), u"c@d.ru"_s }));
    // Marks are not stored.
    QCOMPARE(marks(), (QList<bool> { false, false, false }));

    // The file: the first version's keys in their order, the entries, then
    // the keys added later; passwords never in the clear.
    const QByteArray raw = rawFile();
    QStringList keys;
    QByteArray values;
    // The section line has no "=" and is passed over. The first "=" ends the key, so further ones
    // stay in the value. Splitting at "\n" leaves a "\r" at the end of CRLF lines, which does not
    // matter to the contains() checks on the values.
    for (const QByteArray &line : raw.split('\n')) {
        if (line.contains('=')) {
            keys.append(QString::fromLatin1(line.left(line.indexOf('='))));
            values += line.mid(line.indexOf('=') + 1) + '\n';
        }
    }
    QCOMPARE(keys,
        (QStringList { u"Auth"_s, u"SaveAsHTML"_s, u"4"_s, u"5"_s, u"8"_s, u"9"_s, u"10"_s, u"11"_s, u"16"_s,
            u"17"_s, u"18"_s, u"TCOUNT"_s, u"T0"_s, u"T1"_s, u"T2"_s, u"Security"_s, u"CaFile"_s, u"Pause"_s,
            u"PerHour"_s, u"Retries"_s, u"Unsubscribe"_s, u"Connections"_s, u"RetryPause"_s, u"OAuth"_s,
            u"OAuthProvider"_s, u"OAuthClientId"_s, u"OAuthClientSecret"_s, u"OAuthAuthorizeUrl"_s,
            u"OAuthTokenUrl"_s, u"OAuthScope"_s, u"OAuthRefreshToken"_s, u"OAuthSignedInProvider"_s,
            u"OAuthSignedInLogin"_s, u"OAuthSignedInUntil"_s, u"OAuthRedirectPort"_s, u"PerDay"_s,
            u"ImapHost"_s, u"ImapPort"_s, u"ImapSecurity"_s }));
    // Each password is looked for as UTF-8, in the field codec's form and as Windows-1251. The
    // ASCII tail "Secret" is the same in UTF-8 and Windows-1251, so searching the values for it
    // also catches a password stored only in part.
    for (const QString &secret : { u"пароль-Secret1"_s, u"пароль-Secret2"_s }) {
        QVERIFY(!raw.contains(secret.toUtf8()));
        QVERIFY(!raw.contains(codec(secret)));
        QVERIFY(!raw.contains(Windows1251::encode(secret)));
        // In no value ("OAuthClientSecret" is a key's name).
        QVERIFY(!values.contains("Secret"));
    }
    QVERIFY(raw.contains("\nTCOUNT=3"));
    // The mask keeps just the group and other read bits, so the check passes whatever the owner's
    // permissions are.
    QCOMPARE(QFile(SettingsFile::defaultPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// Each field the user fills lands in its own key of the file.
void TestStoredSettings::eachFieldHasItsKey()
{
    startProgram();
    m_program->showSettings();
    // Pairs a widget's object name with its key. The same table drives the typing and the reading
    // back, so a field added here is covered by both loops.
    const std::pair<const char *, const char *> fields[] = { { "senderAddress", "4" }, { "senderName", "5" },
        { "smtpHost", "8" }, { "subject", "11" }, { "login", "16" } };
    // Each field gets a text with its own name in it, such as "value of login", so a value that
    // lands under another field's key cannot pass.
    for (const auto &[name, key] : fields)
        edit(name)->setText(u"value of %1"_s.arg(QLatin1StringView(name)));
    edit("password")->setText(u"first secret"_s);
    edit("passwordAgain")->setText(u"second secret"_s);
    child<QSpinBox>("smtpPort")->setValue(2525);
    child<QSpinBox>("replyWait")->setValue(7000);
    child<QPushButton>("applyButton")->click();

    // The test opens the file with a vault and a SettingsFile of its own, after the click has
    // saved it. What is compared is the content on disk, not what the program remembers.
    PasswordVault vault(PasswordVault::KeyStore::File);
    SettingsFile file(SettingsFile::defaultPath(), &vault);
    QVERIFY(file.load());
    for (const auto &[name, key] : fields)
        QCOMPARE(file.readString(QLatin1StringView(key)), u"value of %1"_s.arg(QLatin1StringView(name)));
    // Numbers come back as text, so 2525 is compared as a string.
    QCOMPARE(file.readString(u"9"_s), u"2525"_s);
    QCOMPARE(file.readString(u"10"_s), u"7000"_s);
    QCOMPARE(file.readPassword(u"17"_s), u"first secret"_s);
    QCOMPARE(file.readPassword(u"18"_s), u"second secret"_s);
}

void TestStoredSettings::storedHostAndLoginWinOverDerived()
{
    writeRawFile("4=" + codec(u"ivan@mail.ru"_s) + "\r\n8=" + codec(u"mx.other.org"_s)
        + "\r\n16=" + codec(u"другой"_s) + "\r\n");
    startProgram();
    QCOMPARE(edit("senderAddress")->text(), u"ivan@mail.ru"_s);
    QCOMPARE(edit("smtpHost")->text(), u"mx.other.org"_s);
    QCOMPARE(edit("login")->text(), u"другой"_s);
}

void TestStoredSettings::emptyFileEmptiesEverything()
{
    // The file exists but holds only the section line. That differs from having no file, where the
    // host shows smtp.mail.ru and HTML is on: here the host is empty and HTML is off.
    writeRawFile({});
    startProgram();
    for (const QLineEdit *field : settingsDialog().findChildren<QLineEdit *>()) {
        // The spin boxes' own edits show numbers.
        if (!qobject_cast<QAbstractSpinBox *>(field->parentWidget()))
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
    }
    // No number stored: the spin boxes show the usual ones.
    QCOMPARE(child<QSpinBox>("smtpPort")->value(), 25);
    QCOMPARE(child<QSpinBox>("replyWait")->value(), 6000);
    QVERIFY(!child<QGroupBox>("useAuthentication")->isChecked());
    QVERIFY(!child<QCheckBox>("sendAsHtml")->isChecked());
    QVERIFY(!edit("login")->isEnabled());
    QCOMPARE(recipients().count(), 0);
}

void TestStoredSettings::storedNumbersOutOfReachShowTheDefault_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("wait");
    QTest::addColumn<int>("shownPort");
    QTest::addColumn<int>("shownWait");
    QTest::newRow("numbers") << QByteArray("587") << QByteArray("12000") << 587 << 12000;
    QTest::newRow("text") << QByteArray("25a") << QByteArray("шесть") << 25 << 6000;
    // 70000 is above 65535, the highest port there is, and a wait cannot be negative. Both fall
    // back to the usual value instead of being cut to the nearest limit, which would show 65535
    // for the port.
    QTest::newRow("out of range") << QByteArray("70000") << QByteArray("-1") << 25 << 6000;
    // Spaces around a number are no error: " 2525 " is read as 2525 and " 100" as 100.
    QTest::newRow("spaces around") << QByteArray(" 2525 ") << QByteArray(" 100") << 2525 << 100;
}

// A port or wait that is no whole number in range (hand-edited, or written
// by an older version) shows as the usual value, which applying then stores.
void TestStoredSettings::storedNumbersOutOfReachShowTheDefault()
{
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, wait);
    QFETCH(int, shownPort);
    QFETCH(int, shownWait);
    // The row's bytes are encoded the way the program stores a field, so it is the number inside
    // that is wrong and not the encoding around it.
    writeRawFile("9=" + codec(QString::fromUtf8(port)) + "\r\n10=" + codec(QString::fromUtf8(wait)) + "\r\n");
    startProgram();
    QCOMPARE(child<QSpinBox>("smtpPort")->value(), shownPort);
    QCOMPARE(child<QSpinBox>("replyWait")->value(), shownWait);

    // Applying takes over what the spin boxes show. For the row with 70000 and -1 the program's
    // settings then hold 25 and 6000.
    m_program->showSettings();
    child<QPushButton>("applyButton")->click();
    QCOMPARE(m_program->settings().smtpPort, shownPort);
    QCOMPARE(m_program->settings().replyWaitMs, shownWait);
}

void TestStoredSettings::entryCount_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("entries");
    // Only T0 is ever stored, so the length of the expected list comes from TCOUNT alone. With
    // TCOUNT=3 the keys T1 and T2 are missing and give two empty entries.
    const QByteArray t0 = "T0=" + codec(u"a@b.ru[Иван]"_s) + "\r\n";
    QTest::newRow("missing keys give empty entries")
        << ("TCOUNT=3\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_s, QString(), QString() };
    QTest::newRow("hex 0x") << ("TCOUNT=0x1\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_s };
    // Both "$" and "0x" mark a hexadecimal number, so $2 gives two entries: the stored T0 and an
    // empty one.
    QTest::newRow("hex $") << ("TCOUNT=$2\r\n" + t0) << QStringList { u"a@b.ru[Иван]"_s, QString() };
    // In this row and those below it T0 is in the file but is not read: a count that is zero,
    // negative, no number or missing gives an empty list.
    QTest::newRow("zero") << ("TCOUNT=0\r\n" + t0) << QStringList();
    QTest::newRow("negative") << ("TCOUNT=-2\r\n" + t0) << QStringList();
    QTest::newRow("garbage") << ("TCOUNT=много\r\n" + t0) << QStringList();
    QTest::newRow("missing count") << t0 << QStringList();
}

void TestStoredSettings::entryCount()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, entries);
    writeRawFile(body);
    startProgram();
    QCOMPARE(recipients().entries(), entries);
    // Loaded entries start unmarked, one false for each entry. For an empty list this compares two
    // empty lists.
    QCOMPARE(marks(), QList<bool>(entries.size(), false));
}

void TestStoredSettings::authFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    // The flag is read as a number and any value but zero turns it on, in hexadecimal too. Text
    // that is no number, "yes" included, and an empty value leave it off.
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("other non-zero") << QByteArray("7") << true;
    QTest::newRow("hex") << QByteArray("0x1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("text") << QByteArray("yes") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestStoredSettings::authFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    writeRawFile("Auth=" + value + "\r\n16=" + codec(u"login"_s) + "\r\n");
    startProgram();
    QCOMPARE(child<QGroupBox>("useAuthentication")->isChecked(), on);
    QCOMPARE(m_program->settings().useAuthentication, on);
    for (const char *name : { "login", "password", "passwordAgain" })
        QCOMPARE(edit(name)->isEnabled(), on);
    // Holds in every row: with authentication off the login cannot be edited, but the stored text
    // is still loaded and shown.
    QCOMPARE(edit("login")->text(), u"login"_s);
}

void TestStoredSettings::staleLongerListIsNotRead()
{
    startProgram();
    for (const QString &entry : { u"a@b.ru"_s, u"c@d.ru"_s, u"e@f.ru"_s })
        recipients().append(entry, true);
    // Writes T0, T1 and T2 to the file, which the shorter list saved later has to live with.
    restart();
    // Taken after the restart, because the new program has widgets of its own.
    auto *view = child<QListView>("recipientView");
    auto *remove = child<QPushButton>("removeEntryButton");
    view->setCurrentIndex(recipients().index(2));
    remove->click();
    view->setCurrentIndex(recipients().index(0));
    remove->click();
    restart();

    QCOMPARE(recipients().entries(), QStringList { u"c@d.ru"_s });
    const QByteArray raw = rawFile();
    QVERIFY(raw.contains("\nTCOUNT=1"));
    QVERIFY(raw.contains("\nT2=")); // stale keys stay, unread
}

void TestStoredSettings::codecPasswordReadAndResealed()
{
    // Here the passwords are stored in the plain field codec, a form the program reads but does
    // not write.
    writeRawFile("Auth=1\r\n17=" + codec(u"секрет"_s) + "\r\n18=" + codec(u"секрет"_s) + "\r\n");
    startProgram();
    QCOMPARE(edit("password")->text(), u"секрет"_s);
    QCOMPARE(edit("passwordAgain")->text(), u"секрет"_s);
    // Stopping saves the passwords in the sealed form and the new start reads them from it, so the
    // check below covers both directions.
    restart();
    QCOMPARE(edit("password")->text(), u"секрет"_s);
    const QByteArray raw = rawFile();
    QVERIFY(!raw.contains(codec(u"секрет"_s)));
    QVERIFY(!raw.contains(u"секрет"_s.toUtf8()));
    QVERIFY(raw.contains("\n17="));
}

void TestStoredSettings::closingTheDialogAppliesAndSaves_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("apply button") << u"apply"_s;
    QTest::newRow("close box") << u"close"_s;
    QTest::newRow("escape") << u"escape"_s;
}

// However the dialog is closed, what it shows is applied and written, and
// the dialog keeps every value.
void TestStoredSettings::closingTheDialogAppliesAndSaves()
{
    QFETCH(QString, how);
    startProgram();
    SettingsDialog &dialog = settingsDialog();
    m_program->showSettings();
    // The close and the key press below are meant for a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The subject ends in the row's name, so each row looks for a text of its own in the file.
    const QString subject = u"Тема, закрыто: "_s + how;
    edit("subject")->setText(subject);
    // Typing alone must write nothing; otherwise the check after closing would prove nothing about
    // the closing.
    QVERIFY(!rawFile().contains(codec(subject)));

    if (how == u"apply")
        child<QPushButton>("applyButton")->click();
    else if (how == u"close")
        QVERIFY(dialog.close());
    else
        QTest::keyClick(&dialog, Qt::Key_Escape);

    // Waits with the event loop running, as the dialog may go out of sight only after pending
    // events are handled.
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_program->settings().subject, subject);
    QVERIFY(rawFile().contains("11=" + codec(subject)));
    QCOMPARE(edit("subject")->text(), subject);
}

// The program goes by the applied settings: what is typed into the dialog
// counts once the dialog is closed, and reopening shows the applied ones.
void TestStoredSettings::onlyAppliedSettingsCount()
{
    startProgram();
    m_program->showSettings();
    edit("senderName")->setText(u"Applied"_s);
    child<QPushButton>("applyButton")->click();
    // Resets only what the dialog shows. The program's applied settings must stay as they were,
    // which the check after the next typing confirms.
    settingsDialog().setSettings(MailSettings());
    edit("senderName")->setText(u"Typed, never applied"_s);
    QCOMPARE(m_program->settings().senderName, u"Applied"_s);

    // Opening fills the dialog from the applied settings, so the text typed before it is lost.
    m_program->showSettings();
    QCOMPARE(edit("senderName")->text(), u"Applied"_s);
    // hide() sends no close event, so the dialog goes away without the closing that the test above
    // covers.
    settingsDialog().hide();
}

void TestStoredSettings::saveFailureIsShown()
{
    startProgram();
    // A folder where the file should be: the save cannot replace it.
    QVERIFY(QDir().mkpath(SettingsFile::defaultPath()));
    // The failure is reported twice over: by the return value for the caller and by exactly one
    // error message that names the path for the user.
    QVERIFY(!m_program->saveSettings());
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().first().text.contains(SettingsFile::defaultPath()));
}

void TestStoredSettings::unreadableFileIsNeverSavedOver()
{
    // A settings file that exists but whose reading fails: this process's
    // memory file reads with an I/O error at offset 0, even for root.
    QVERIFY(QDir().mkpath(QFileInfo(SettingsFile::defaultPath()).path()));
    // The link stands where the settings file should be. Where it cannot be made, the test is
    // skipped and not failed.
    if (!QFile::link(u"/proc/self/mem"_s, SettingsFile::defaultPath()))
        QSKIP("cannot make the symbolic link");
    startProgram();
    // The failed reading is reported once at the start, and the program goes on with the defaults.
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Error);
    QCOMPARE(edit("smtpHost")->text(), u"smtp.mail.ru"_s); // the defaults

    // The file reads again later (say, a network folder came back): the
    // defaults shown since the start must not replace what it holds.
    QVERIFY(QFile::remove(SettingsFile::defaultPath()));
    const QByteArray stored
        = "[OPTIONS]\r\n5=" + codec(u"Иван"_s) + "\r\nTCOUNT=1\r\nT0=" + codec(u"a@b.ru"_s) + "\r\n";
    {
        // The inner block closes the file, so its content is complete on disk before the program
        // is asked to save.
        QFile file(SettingsFile::defaultPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    // A changed field gives the save something to write. Applying and stopping would each normally
    // save, and both must leave the file alone.
    edit("senderName")->setText(u"x"_s);
    applySettings(settingsDialog().settings());
    stopProgram();
    // One message from the start and at least one more for a refused save. The count is left open
    // because applying and stopping may each report.
    QVERIFY(m_prompter.shown().size() >= 2);
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    // Compared byte for byte, so even a rewrite with the same values in another order or form
    // would fail.
    QCOMPARE(rawFile(), stored);
}

// The letter and the attachment list are kept as a draft and come back at
// the next start in place of the blank page.
void TestStoredSettings::letterAndAttachmentsSurviveARestart()
{
    startProgram();
    QVERIFY(showMainWindowAndWaitForDocument());
    // A short delay lets the draft be written well within the waits below.
    mainWindow().draft()->setSaveDelay(50);
    const QString attachment = m_home.root() + u"/Прайс.txt"_s;
    {
        QFile file(attachment);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1");
    }
    // The answer has to be queued before the action runs, since the action asks for the files at
    // once.
    m_prompter.queueFiles({ attachment });
    mainWindow().actionAddAttachments()->trigger();
    // As a user would, a moment after the window came up.
    QTest::qWait(2 * EditorDocument::changeWatchIntervalMs);
    QVERIFY(setLetterHtml(u"<p>Черновик: <b>важно</b></p>"_s));
    // Opens the file afresh at every call, so the waiting macro sees each new save.
    const auto draftHolds = [this](const QByteArray &text) {
        QFile file(mainWindow().draft()->htmlPath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    // Both draft files must appear while the program is still running, which shows that the draft
    // does not depend on a proper stop.
    QTRY_VERIFY_WITH_TIMEOUT(draftHolds(u"важно"_s.toUtf8()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mainWindow().draft()->attachmentsPath()), 10000);
    stopProgram();

    // Draft::Keep makes this start take up the draft that the first run left.
    startProgram(Draft::Keep);
    QVERIFY(showMainWindowAndWaitForDocument());
    QTRY_VERIFY_WITH_TIMEOUT(
        mainWindow().reportLines().contains(u"> Восстановлен черновик письма"_s), documentTimeoutMs);
    // The first 13 characters are the whole of "> Кодировка: "; what follows them is not checked.
    // The restored-draft line must come after this one.
    QCOMPARE(mainWindow().reportLines().first().left(13), u"> Кодировка: "_s);
    // letterBody(false) gives the text without markup, so the bold tag does not split the phrase.
    QVERIFY2(letterBody(false).contains(u"Черновик: важно"_s), qPrintable(letterBody(false)));
    QCOMPARE(mainWindow().attachmentFiles(), QStringList { attachment });
}

// A restored draft, left alone, stays on disk as it was through idle time,
// a close and the next start: the window never saves the blank page it
// shows before the draft is back in the editor.
void TestStoredSettings::restoredDraftSurvivesIdleAndRestarts()
{
    const QString marker = u"Сводка продаж за квартал"_s;
    // Both parts are filled in by one arg() call, which does not look for place markers inside the
    // inserted texts. Three hundred paragraphs make the letter long.
    const QString html = u"<head></head><body><h1>%1</h1>%2</body>"_s.arg(
        marker, u"<p>Строка отчёта с цифрами 12 345 и 67 890.</p>\n"_s.repeated(300));
    // Only the path is stored and compared; this test does not create the file.
    const QString attachment = m_home.root() + u"/отчёт.pdf"_s;
    {
        // The draft is put on disk before any program runs. The object below serves only to find
        // the path.
        LetterDraft files;
        QVERIFY(files.saveNow(html, { attachment }));
    }
    const LetterDraft files;
    const auto draftHoldsTheLetter = [&] {
        QFile file(files.htmlPath());
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(marker);
    };

    // The second round starts from what the first one left on disk, so a draft damaged at the
    // close shows up there at the latest.
    for (int start = 0; start < 2; ++start) {
        startProgram(Draft::Keep);
        // Short, so that a save the start made would be written within the wait below.
        mainWindow().draft()->setSaveDelay(100);
        QVERIFY(showMainWindowAndWaitForDocument());
        QTRY_VERIFY_WITH_TIMEOUT(
            mainWindow().reportLines().contains(u"> Восстановлен черновик письма"_s), documentTimeoutMs);
        QCOMPARE(mainWindow().attachmentFiles(), QStringList { attachment });
        // Idle for a few looks for changes and save delays.
        QTest::qWait(3 * EditorDocument::changeWatchIntervalMs);
        // Checked here after the idle time and again after the stop, because either one could
        // bring on a save.
        QVERIFY(draftHoldsTheLetter());
        QVERIFY2(letterBody(false).contains(marker), qPrintable(letterBody(false).left(200)));
        stopProgram();
        QVERIFY(draftHoldsTheLetter());
    }
}

// A letter loaded from a file with a picture beside it: after a restart the
// draft still shows the picture and can send it, with no folder to find it in.
void TestStoredSettings::draftKeepsItsPictures()
{
    const QString folder = m_home.root() + u"/письмо"_s;
    QVERIFY(QDir().mkpath(folder));
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    const QString letterPath = folder + u"/letter.html"_s;
    // The picture is written beside the letter, which names it by a relative path, so it can be
    // found only through the letter's folder.
    for (const auto &[path, bytes] : { std::pair { folder + u"/logo.png"_s, png },
             std::pair { letterPath, u"<p>Письмо с логотипом</p><img src=\"logo.png\">"_s.toUtf8() } }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    startProgram();
    QVERIFY(showMainWindowAndWaitForDocument());
    mainWindow().draft()->setSaveDelay(50);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionLoadLetter()->isEnabled(), documentTimeoutMs);
    m_prompter.queueFiles({ letterPath });
    mainWindow().actionLoadLetter()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(letterBody(false).contains(u"Письмо с логотипом"_s), documentTimeoutMs);
    // A draft that cannot be opened yet reads as empty, so the wait below simply goes on.
    const auto draftText = [this] {
        QFile file(mainWindow().draft()->htmlPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Waiting for the data URL, not just for the letter's text, makes sure the picture itself is
    // in the draft before the program stops.
    QTRY_VERIFY_WITH_TIMEOUT(draftText().contains(u"data:image/png;base64,"_s), 10000);
    stopProgram();

    startProgram(Draft::Keep);
    QVERIFY(showMainWindowAndWaitForDocument());
    QTRY_VERIFY_WITH_TIMEOUT(
        mainWindow().reportLines().contains(u"> Восстановлен черновик письма"_s), documentTimeoutMs);
    const QString restored = letterBody(true);
    QVERIFY2(restored.contains(u"data:image/png;base64,"_s), qPrintable(restored));
    // With no base folder, the relative name would lead nowhere, so the picture has to come from
    // the letter itself.
    QCOMPARE(mainWindow().baseFolder(), QString());
    // What the run sends: the picture travels without its folder.
    QString error;
    // The size is that of the decoded picture, the same number of bytes as the file written above,
    // and not the longer Base64 text.
    QCOMPARE(InlinePictures::totalSize(restored, mainWindow().baseFolder(), &error), qint64(png.size()));
}

// Clear is the user emptying the letter on purpose: the draft follows.
void TestStoredSettings::clearEmptiesTheDraft()
{
    {
        // Saved before the start so that there is an old letter to restore, with no attachments.
        LetterDraft files;
        QVERIFY(files.saveNow(u"<head></head><body><p>Старое письмо</p></body>"_s, {}));
    }
    startProgram(Draft::Keep);
    mainWindow().draft()->setSaveDelay(50);
    QVERIFY(showMainWindowAndWaitForDocument());
    // Clearing before the draft is back would let the restored letter come in afterwards, so the
    // test waits for the report line first.
    QTRY_VERIFY_WITH_TIMEOUT(
        mainWindow().reportLines().contains(u"> Восстановлен черновик письма"_s), documentTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionClearLetter()->isEnabled(), documentTimeoutMs);
    mainWindow().actionClearLetter()->trigger();
    const auto draftText = [this] {
        QFile file(mainWindow().draft()->htmlPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!draftText().contains(u"Старое письмо"_s), 10000);
    // It is not enough that the old text is gone: what remains in the draft must count as a blank
    // letter.
    QVERIFY(LetterDraft::isBlank(draftText()));
}

// Stands in place of a handwritten main(). The moc file is included after it because the class
// with Q_OBJECT is declared in this source file and not in a header.
TARNWICK_GUI_TEST_MAIN(TestStoredSettings)
#include "TestStoredSettings.moc"
