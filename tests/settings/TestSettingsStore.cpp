// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSecretStore.h"
#include "PasswordVault.h"
#include "SettingsStore.h"
#include "SettingsTestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// The settings file over one run of the program: loaded once, saved on
// apply and at exit, with the imported fields of the list beside it.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_home.setUp()); }
    void cleanup() { m_home.tearDown(); }

    void noFileKeepsTheDefaults();
    void htmlIsOnForNewSetupsOnly();
    void fieldsTravelWithTheirEntries();
    void looseFilesMoveIntoTheProgramFolderOnce();
    void unreadableFileIsNeverSavedOver();
    void passwordOutOfReachIsKeptUntilRetyped();

private:
    SettingsTestHome m_home;
};

void TestSettingsStore::noFileKeepsTheDefaults()
{
    SettingsStore store(m_home.iniPath());
    SettingsSnapshot snapshot;
    snapshot.mail.subject = u"как было"_s;
    QString error;
    QVERIFY(store.load(&snapshot, &error));
    QCOMPARE(snapshot.mail.subject, u"как было"_s);
    QCOMPARE(snapshot.mail.smtpHost, u"smtp.mail.ru"_s);
    QVERIFY(!QFile::exists(m_home.iniPath()));
}

// A new setup sends HTML; a stored file keeps the choice it holds.
void TestSettingsStore::htmlIsOnForNewSetupsOnly()
{
    {
        SettingsStore store(m_home.iniPath());
        SettingsSnapshot snapshot;
        QVERIFY(store.load(&snapshot));
        QVERIFY(snapshot.mail.sendAsHtml);
        snapshot.mail.sendAsHtml = false;
        QVERIFY(store.save(snapshot));
    }
    SettingsStore store(m_home.iniPath());
    SettingsSnapshot snapshot;
    QVERIFY(store.load(&snapshot));
    QVERIFY(!snapshot.mail.sendAsHtml);
}

void TestSettingsStore::fieldsTravelWithTheirEntries()
{
    SettingsSnapshot written;
    written.recipients = { u"ivan@example.ru[Иван]"_s, u"olga@example.ru"_s };
    written.recipientFields = { { { u"Город"_s, u"Тверь\tцентр"_s } }, {} };
    {
        SettingsStore store(m_home.iniPath());
        QString error;
        QVERIFY2(store.save(written, &error), qPrintable(error));
    }
    SettingsStore store(m_home.iniPath());
    SettingsSnapshot read;
    QVERIFY(store.load(&read));
    QCOMPARE(read.recipients, written.recipients);
    QCOMPARE(read.recipientFields.value(0).value(u"Город"_s), u"Тверь\tцентр"_s);
    QVERIFY(read.recipientFields.value(1).isEmpty());

    // The list edited by an older version: the changed entry has no fields.
    const QByteArray ini = m_home.readIni();
    QVERIFY(m_home.writeIni(QByteArray(ini).replace(valueOf(ini, "T0"), "eEB5LnJ1")));
    SettingsStore again(m_home.iniPath());
    SettingsSnapshot edited;
    QVERIFY(again.load(&edited));
    QCOMPARE(edited.recipients.value(0), u"x@y.ru"_s);
    QVERIFY(edited.recipientFields.value(0).isEmpty());
}

// Older versions kept the fields file and the trust store loose in the
// settings folder: the first load moves them into ~/.config/tarnwick/ with
// their bytes, and a file already there is never overwritten.
void TestSettingsStore::looseFilesMoveIntoTheProgramFolderOnce()
{
    SettingsSnapshot written;
    written.recipients = { u"ivan@example.ru[Иван]"_s };
    written.recipientFields = { { { u"Город"_s, u"Тверь"_s } } };
    {
        SettingsStore store(m_home.iniPath());
        QVERIFY(store.save(written));
    }
    const QDir config(m_home.configDir());
    const QString fields = config.filePath(u"tarnwick/tarnwick-fields.json"_s);
    const QString trust = config.filePath(u"tarnwick/trusted-certificates.json"_s);
    QVERIFY(QFile::exists(fields));
    QFile stored(fields);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray fieldBytes = stored.readAll();
    stored.close();
    // As an older version left them.
    QVERIFY(QFile::rename(fields, config.filePath(u"tarnwick-fields.json"_s)));
    QVERIFY(QDir().rmdir(config.filePath(u"tarnwick"_s)));
    QFile oldTrust(config.filePath(u"trusted-certificates.json"_s));
    QVERIFY(oldTrust.open(QIODevice::WriteOnly) && oldTrust.write("{\"старый\":1}") > 0);
    oldTrust.close();

    SettingsSnapshot read;
    QVERIFY(SettingsStore(m_home.iniPath()).load(&read));
    QCOMPARE(read.recipientFields.value(0).value(u"Город"_s), u"Тверь"_s);
    QVERIFY(!QFile::exists(config.filePath(u"tarnwick-fields.json"_s)));
    QVERIFY(!QFile::exists(config.filePath(u"trusted-certificates.json"_s)));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), fieldBytes);
    stored.close();
    QFile moved(trust);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("{\"старый\":1}"));
    moved.close();
    QCOMPARE(QFileInfo(config.filePath(u"tarnwick"_s)).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());

    // A loose file that appears again (an older version run once more) stays
    // put; the folder's file wins.
    QVERIFY(oldTrust.open(QIODevice::WriteOnly) && oldTrust.write("{}") > 0);
    oldTrust.close();
    QVERIFY(SettingsStore(m_home.iniPath()).load(&read));
    QVERIFY(QFile::exists(config.filePath(u"trusted-certificates.json"_s)));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("{\"старый\":1}"));
}

// Saving over a file that could not be read at start would lose what it
// holds: it is left alone for the rest of the run.
void TestSettingsStore::unreadableFileIsNeverSavedOver()
{
    // A settings file that exists but whose reading fails: this process's
    // memory file reads with an I/O error at offset 0, even for root.
    if (!QFile::link(u"/proc/self/mem"_s, m_home.iniPath()))
        QSKIP("cannot make the symbolic link");
    SettingsStore store(m_home.iniPath());
    SettingsSnapshot snapshot;
    QString error;
    QVERIFY(!store.load(&snapshot, &error));
    QVERIFY2(error.contains(m_home.iniPath()), qPrintable(error));
    // The file reads again later (say, a network folder came back): the
    // defaults shown since the start must not replace what it holds.
    QVERIFY(QFile::remove(m_home.iniPath()));
    QVERIFY(m_home.writeIni("[OPTIONS]\r\n4=bWVAZXhhbXBsZS5ydQ\r\n"));

    QVERIFY(!store.save(snapshot, &error));
    QVERIFY2(error.contains(u"оставлен без изменений"_s), qPrintable(error));
    QCOMPARE(m_home.readIni(), QByteArray("[OPTIONS]\r\n4=bWVAZXhhbXBsZS5ydQ\r\n"));
}

// A keyring that does not answer at start leaves the password field empty;
// saving must not erase the sealed password it could not open.
void TestSettingsStore::passwordOutOfReachIsKeptUntilRetyped()
{
    const QString keyPath = m_home.root() + u"/store.key"_s;
    auto answering = std::make_shared<FakeSecretStore::State>();
    answering->secret = QByteArray(32, 'k');
    {
        SettingsStore store(m_home.iniPath(),
            std::make_unique<PasswordVault>(std::make_unique<FakeSecretStore>(answering), keyPath));
        SettingsSnapshot snapshot;
        snapshot.mail.password = u"секрет"_s;
        QVERIFY(store.save(snapshot));
    }
    const QByteArray sealed = valueOf(m_home.readIni(), "17");
    QVERIFY(sealed.startsWith("!S1:"));

    auto silent = std::make_shared<FakeSecretStore::State>(*answering);
    silent->delays = { -1, -1, -1, -1 };
    auto vault = std::make_unique<PasswordVault>(std::make_unique<FakeSecretStore>(silent), keyPath);
    vault->setWaitLimit(50);
    SettingsStore store(m_home.iniPath(), std::move(vault));
    SettingsSnapshot loaded;
    QVERIFY(store.load(&loaded));
    QCOMPARE(loaded.mail.password, QString());
    loaded.mail.subject = u"другая тема"_s;
    store.save(loaded);
    QCOMPARE(valueOf(m_home.readIni(), "17"), sealed);

    // A password typed meanwhile cannot be sealed either: the stored one
    // stays, and the user is told.
    loaded.mail.password = u"новый"_s;
    QString error;
    QVERIFY(!store.save(loaded, &error));
    QVERIFY2(error.contains(u"Новый пароль не сохранен"_s), qPrintable(error));
    QCOMPARE(valueOf(m_home.readIni(), "17"), sealed);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "TestSettingsStore.moc"
