// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "LabeledEdit.h"
#include "ProgramWindows.h"
#include "SettingsFile.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

// The settings dialog's controls, field rules, recipient list commands and
// Reset. Persistence is tested in TestTForm2Settings.
class TestTForm2 : public QObject, private ProgramWindows
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formDefaults();
    void window();
    void componentsInCreationOrder();
    void captions_data();
    void captions();
    void passwordsMasked();
    void addressDerivesLoginAndHost();
    void authorizationFollowsCheckBox();

    void addEntry_data();
    void addEntry();
    void addShowsPrompt();
    void deleteSelectedEntry();
    void clearCheckAllUncheckAll();
    void openListFile_data();
    void openListFile();
    void openCancelledRefreshesCount();
    void openFailureIsShown();
    void saveListFile();
    void saveEmptyListWritesEmptyFile();
    void reset();

private:
    QString countLabel() const { return m_form2->findChild<QLabel *>(u"Label1"_qs)->text(); }
    QStringList entries() const;

    std::unique_ptr<QTemporaryDir> m_files;
};

void TestTForm2::initTestCase()
{
    QVERIFY(m_home.isValid());
    createForm1();
    // Reset clears the editor; wait for its first document.
    QVERIFY(showForm1AndWaitForDocument());
}

void TestTForm2::cleanupTestCase()
{
    m_form1.reset();
}

void TestTForm2::init()
{
    // Every test starts from the form's defaults: no settings file.
    QFile::remove(SettingsFile::defaultPath());
    m_prompter.clear();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    createForm2();
}

void TestTForm2::cleanup()
{
    destroyForm2();
}

QStringList TestTForm2::entries() const
{
    QStringList texts;
    for (int i = 0; i < m_form2->recipientCount(); ++i)
        texts.append(m_form2->recipientEntry(i));
    return texts;
}

void TestTForm2::formDefaults()
{
    QCOMPARE(m_form2->authorAddress(), QString());
    QCOMPARE(m_form2->authorName(), QString());
    QCOMPARE(m_form2->smtpHost(), u"smtp.mail.ru"_qs);
    QCOMPARE(m_form2->smtpPort(), u"25"_qs);
    QCOMPARE(m_form2->responseTimeout(), u"6000"_qs);
    QCOMPARE(m_form2->subject(), QString());
    QVERIFY(!m_form2->sendAsHtml());
    QVERIFY(!m_form2->authorization());
    for (const char *name : { "LabeledEdit4", "LabeledEdit5", "LabeledEdit10" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    QCOMPARE(m_form2->recipientCount(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs);
    // The list buttons took their pictures from the main window.
    for (const char *name : { "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7", "BitBtn8", "BitBtn9",
             "BitBtn15", "BitBtn1" }) {
        QVERIFY2(!button(name)->icon().isNull(), name);
        QCOMPARE(button(name)->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!button(name)->autoDefault() && !button(name)->isDefault());
    }
}

void TestTForm2::window()
{
    QCOMPARE(m_form2->windowTitle(), u"Настройки"_qs);
    QCOMPARE(m_form2->size(), QSize(664, 487));
    QCOMPARE(m_form2->minimumSize(), m_form2->maximumSize());
    const QListWidget *recipients = list("CheckListBox1");
    QCOMPARE(recipients->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!recipients->isSortingEnabled());
}

void TestTForm2::componentsInCreationOrder()
{
    const QStringList expected { u"Image4"_qs, u"Image5"_qs, u"GroupBox1"_qs, u"Image1"_qs,
        u"LabeledEdit1"_qs, u"LabeledEdit2"_qs, u"GroupBox2"_qs, u"Image2"_qs, u"LabeledEdit3"_qs,
        u"LabeledEdit7"_qs, u"LabeledEdit8"_qs, u"LabeledEdit6"_qs, u"CheckBox2"_qs, u"GroupBox6"_qs,
        u"Image3"_qs, u"CheckBox1"_qs, u"LabeledEdit4"_qs, u"LabeledEdit5"_qs, u"LabeledEdit10"_qs,
        u"GroupBox4"_qs, u"Image7"_qs, u"Bevel1"_qs, u"Label1"_qs, u"CheckListBox1"_qs, u"BitBtn3"_qs,
        u"BitBtn4"_qs, u"BitBtn5"_qs, u"BitBtn6"_qs, u"BitBtn7"_qs, u"BitBtn8"_qs, u"BitBtn9"_qs,
        u"BitBtn15"_qs, u"BitBtn1"_qs };
    QStringList names;
    for (const QWidget *component : m_form2->components())
        names.append(component->objectName());
    QCOMPARE(names, expected);
}

void TestTForm2::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("LabeledEdit1") << u"LabeledEdit1"_qs << u"Почтовый адрес:"_qs;
    QTest::newRow("LabeledEdit2") << u"LabeledEdit2"_qs << u"Имя (не обязательно):"_qs;
    QTest::newRow("LabeledEdit3") << u"LabeledEdit3"_qs << u"Адрес:"_qs;
    QTest::newRow("LabeledEdit7") << u"LabeledEdit7"_qs << u"Порт:"_qs;
    QTest::newRow("LabeledEdit8") << u"LabeledEdit8"_qs << u"Время ожидания ответа:"_qs;
    QTest::newRow("LabeledEdit6") << u"LabeledEdit6"_qs << u"            Тема письма (не обязательно):"_qs;
    QTest::newRow("LabeledEdit4") << u"LabeledEdit4"_qs << u"Логин:"_qs;
    QTest::newRow("LabeledEdit5") << u"LabeledEdit5"_qs << u"Пароль:"_qs;
    QTest::newRow("LabeledEdit10") << u"LabeledEdit10"_qs << u"Повторите пароль:"_qs;
    QTest::newRow("GroupBox1") << u"GroupBox1"_qs << u"         Автор письма  "_qs;
    QTest::newRow("GroupBox2") << u"GroupBox2"_qs << u"         SMTP cервер  "_qs;
    QTest::newRow("GroupBox6") << u"GroupBox6"_qs << u"    "_qs;
    QTest::newRow("GroupBox4") << u"GroupBox4"_qs << u"            Получатели письма  "_qs;
    QTest::newRow("CheckBox1") << u"CheckBox1"_qs << u"Авторизация"_qs;
    QTest::newRow("CheckBox2") << u"CheckBox2"_qs << u"Отправить сообщение в формате HTML"_qs;
    QTest::newRow("BitBtn3") << u"BitBtn3"_qs << u"Открыть"_qs;
    QTest::newRow("BitBtn4") << u"BitBtn4"_qs << u"Сохранить"_qs;
    QTest::newRow("BitBtn5") << u"BitBtn5"_qs << u"Добавить"_qs;
    QTest::newRow("BitBtn6") << u"BitBtn6"_qs << u"Удалить"_qs;
    QTest::newRow("BitBtn7") << u"BitBtn7"_qs << u"Очистить"_qs;
    QTest::newRow("BitBtn8") << u"BitBtn8"_qs << u"Отметить все"_qs;
    QTest::newRow("BitBtn9") << u"BitBtn9"_qs << u"Снять метки"_qs;
    QTest::newRow("BitBtn15") << u"BitBtn15"_qs << u"Сбросить"_qs;
    QTest::newRow("BitBtn1") << u"BitBtn1"_qs << u"Применить"_qs;
}

void TestTForm2::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));
    QObject *component = m_form2->findChild<QObject *>(name);
    QVERIFY(component);
    if (auto *labeled = qobject_cast<LabeledEdit *>(component)) {
        QCOMPARE(labeled->editLabel()->text(), caption);
        // The caption sits above its edit, 3 pixels apart.
        QCOMPARE(labeled->editLabel()->geometry().bottom() + 1 + 3, labeled->y());
    } else if (auto *group = qobject_cast<QGroupBox *>(component)) {
        QCOMPARE(group->title(), caption);
    } else {
        QCOMPARE(component->property("text").toString(), caption);
    }
}

void TestTForm2::passwordsMasked()
{
    for (const char *name : { "LabeledEdit5", "LabeledEdit10" })
        QCOMPARE(edit(name)->echoMode(), QLineEdit::Password);
    QCOMPARE(edit("LabeledEdit4")->echoMode(), QLineEdit::Normal);
}

void TestTForm2::addressDerivesLoginAndHost()
{
    LabeledEdit *address = edit("LabeledEdit1");
    edit("LabeledEdit4")->setText(u"typed before"_qs);
    address->setFocus();
    const QString typed = u"ив@mail.ru"_qs;
    for (const QChar letter : typed) {
        // Typed as a key press, which QTest::keyClicks cannot do for Cyrillic.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(address, &press);
        QCOMPARE(m_form2->login(), address->text());
        QCOMPARE(m_form2->smtpHost(), SpecUtils::GuessSmtpHost(address->text()));
    }
    QCOMPARE(m_form2->smtpHost(), u"smtp.mail.ru"_qs);

    // Typed after the address, login and host stay.
    edit("LabeledEdit4")->setText(u"other"_qs);
    edit("LabeledEdit3")->setText(u"mx.example.com"_qs);
    QCOMPARE(m_form2->login(), u"other"_qs);
    QCOMPARE(m_form2->smtpHost(), u"mx.example.com"_qs);

    address->clear();
    QCOMPARE(m_form2->login(), QString());
    QCOMPARE(m_form2->smtpHost(), QString());
}

void TestTForm2::authorizationFollowsCheckBox()
{
    edit("LabeledEdit5")->setText(u"secret"_qs);
    checkBox("CheckBox1")->click();
    QVERIFY(m_form2->authorization());
    for (const char *name : { "LabeledEdit4", "LabeledEdit5", "LabeledEdit10" })
        QVERIFY2(edit(name)->isEnabled(), name);
    checkBox("CheckBox1")->setChecked(false);
    for (const char *name : { "LabeledEdit4", "LabeledEdit5", "LabeledEdit10" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    QCOMPARE(m_form2->password(), u"secret"_qs);
}

void TestTForm2::addEntry_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("added");
    QTest::newRow("cancelled or empty") << QString() << false;
    QTest::newRow("no @") << u"ivanov.example.com"_qs << false;
    QTest::newRow("address") << u"a@b.ru"_qs << true;
    QTest::newRow("with name, kept as typed") << u" a@b.ru[Иван Петров] "_qs << true;
    QTest::newRow("only @") << u"@"_qs << true;
}

void TestTForm2::addEntry()
{
    QFETCH(QString, answer);
    QFETCH(bool, added);
    m_form2->addRecipient(u"first@b.ru"_qs, false);
    m_form2->UpdateRecipientCount();
    m_prompter.queueInput(answer);
    button("BitBtn5")->click();
    if (!added) {
        QCOMPARE(entries(), QStringList { u"first@b.ru"_qs });
        QCOMPARE(countLabel(), u"Всего пунктов: 1"_qs);
        QVERIFY(m_prompter.messages().isEmpty());
        return;
    }
    QCOMPARE(entries(), (QStringList { u"first@b.ru"_qs, answer }));
    QVERIFY(!m_form2->isRecipientChecked(0));
    QVERIFY(m_form2->isRecipientChecked(1));
    QCOMPARE(countLabel(), u"Всего пунктов: 2"_qs);

    // The same text again makes a second entry.
    m_prompter.queueInput(answer);
    button("BitBtn5")->click();
    QCOMPARE(m_form2->recipientCount(), 3);
    QCOMPARE(m_form2->recipientEntry(2), answer);
}

void TestTForm2::addShowsPrompt()
{
    button("BitBtn5")->click();
    QCOMPARE(m_prompter.shown().size(), 1);
    const FakePrompter::Shown prompt = m_prompter.shown().first();
    QCOMPARE(prompt.kind, FakePrompter::Shown::Input);
    QCOMPARE(prompt.caption, u" Введите правильный E-Mail"_qs);
    QVERIFY(prompt.text.startsWith(u"Образец: "_qs));
    QVERIFY(prompt.text.endsWith(u"[YourOrCompanyName] (имя/компанию указывать не обязательно)"_qs));
    const QString example = prompt.text.mid(9).section(QLatin1Char('['), 0, 0);
    QVERIFY2(SpecUtils::IsValidEmail(example), qPrintable(example));
}

void TestTForm2::deleteSelectedEntry()
{
    m_form2->addRecipient(u"a@b.ru"_qs, true);
    m_form2->addRecipient(u"c@d.ru"_qs, false);
    m_form2->addRecipient(u"e@f.ru"_qs, true);
    button("BitBtn6")->click(); // nothing selected
    QCOMPARE(m_form2->recipientCount(), 3);

    m_form2->selectRecipient(1);
    button("BitBtn6")->click();
    QCOMPARE(entries(), (QStringList { u"a@b.ru"_qs, u"e@f.ru"_qs }));
    QCOMPARE(countLabel(), u"Всего пунктов: 2"_qs);
    m_form2->selectRecipient(0);
    button("BitBtn6")->click();
    QCOMPARE(entries(), QStringList { u"e@f.ru"_qs });
}

void TestTForm2::clearCheckAllUncheckAll()
{
    button("BitBtn8")->click(); // empty list: nothing happens
    button("BitBtn9")->click();
    QCOMPARE(m_form2->recipientCount(), 0);

    m_form2->addRecipient(u"a@b.ru"_qs, true);
    m_form2->addRecipient(u"c@d.ru"_qs, false);
    button("BitBtn8")->click();
    QVERIFY(m_form2->isRecipientChecked(0) && m_form2->isRecipientChecked(1));
    button("BitBtn9")->click();
    QVERIFY(!m_form2->isRecipientChecked(0) && !m_form2->isRecipientChecked(1));
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs); // checking does not refresh the count
    button("BitBtn7")->click();
    QCOMPARE(m_form2->recipientCount(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs);
}

void TestTForm2::openListFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("crlf, empty middle line") << u"a@b.ru\r\n\r\nc@d.ru[Имя]\r\n"_qs.toUtf8()
                                             << QStringList { u"a@b.ru"_qs, QString(), u"c@d.ru[Имя]"_qs };
    QTest::newRow("no final break") << QByteArray("a@b.ru\r\n\r\nc@d.ru")
                                    << QStringList { u"a@b.ru"_qs, QString(), u"c@d.ru"_qs };
    QTest::newRow("lone lf") << QByteArray("a@b.ru\nno at\n") << QStringList { u"a@b.ru"_qs, u"no at"_qs };
    QTest::newRow("cut at NUL") << QByteArray("a@b.ru\r\nc@d.ru\0e@f.ru\r\n", 24)
                                << QStringList { u"a@b.ru"_qs, u"c@d.ru"_qs };
    QTest::newRow("windows-1251") << QByteArray("a@b.ru[\xc8\xe2\xe0\xed]\r\n")
                                  << QStringList { u"a@b.ru[Иван]"_qs };
    QTest::newRow("utf-8") << u"a@b.ru[Пётр]\r\n"_qs.toUtf8() << QStringList { u"a@b.ru[Пётр]"_qs };
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void TestTForm2::openListFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const QString path = m_files->filePath(u"list.txt"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    m_form2->addRecipient(u"old@b.ru"_qs, true);
    m_form1->openDialog().filter = u"Другой|*.x"_qs;
    m_form1->openDialog().fileName = u"/last/name.txt"_qs;
    m_prompter.queueFiles({ path });
    button("BitBtn3")->click();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().dialog.filter, u"Все файлы (*.*)|*.*"_qs);
    QCOMPARE(m_prompter.shown().first().dialog.fileName, u"/last/name.txt"_qs);
    QCOMPARE(entries(), expected);
    for (int i = 0; i < m_form2->recipientCount(); ++i)
        QVERIFY(!m_form2->isRecipientChecked(i));
    QCOMPARE(countLabel(), u"Всего пунктов: %1"_qs.arg(expected.size()));
}

void TestTForm2::openCancelledRefreshesCount()
{
    m_form2->addRecipient(u"a@b.ru"_qs, true);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs);
    button("BitBtn3")->click();
    QCOMPARE(entries(), QStringList { u"a@b.ru"_qs });
    QCOMPARE(countLabel(), u"Всего пунктов: 1"_qs);
}

void TestTForm2::openFailureIsShown()
{
    m_form2->addRecipient(u"a@b.ru"_qs, true);
    const QString missing = m_files->filePath(u"missing.txt"_qs);
    m_prompter.queueFiles({ missing });
    button("BitBtn3")->click();
    QCOMPARE(entries(), QStringList { u"a@b.ru"_qs });
    QVERIFY(m_form2->isRecipientChecked(0));
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().last().text.contains(missing));
}

void TestTForm2::saveListFile()
{
    m_form2->addRecipient(u"a@b.ru[Иван]"_qs, true);
    m_form2->addRecipient(QString(), false);
    m_form2->addRecipient(u"c@d.ru"_qs, false);
    const QString path = m_files->filePath(u"saved.txt"_qs);
    m_form1->saveDialog().fileName = u"kept.txt"_qs;
    m_prompter.queueFiles({ path });
    button("BitBtn4")->click();

    const FileDialogState shown = m_prompter.shown().first().dialog;
    QCOMPARE(shown.fileName, u"kept.txt"_qs);
    QCOMPARE(shown.filter, u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), u"a@b.ru[Иван]\r\n\r\nc@d.ru\r\n"_qs.toUtf8());
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs); // not touched

    // A folder that does not exist: the error is shown, nothing written.
    const QString bad = m_files->filePath(u"missing/saved.txt"_qs);
    m_prompter.queueFiles({ bad });
    button("BitBtn4")->click();
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY(!QFile::exists(bad));
}

void TestTForm2::saveEmptyListWritesEmptyFile()
{
    const QString path = m_files->filePath(u"empty.txt"_qs);
    m_prompter.queueFiles({ path });
    button("BitBtn4")->click();
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestTForm2::reset()
{
    edit("LabeledEdit1")->setText(u"ив@mail.ru"_qs);
    edit("LabeledEdit2")->setText(u"Иван"_qs);
    edit("LabeledEdit6")->setText(u"Тема"_qs);
    edit("LabeledEdit7")->setText(u"587"_qs);
    edit("LabeledEdit8")->setText(u"1"_qs);
    checkBox("CheckBox1")->setChecked(true);
    checkBox("CheckBox2")->setChecked(true);
    edit("LabeledEdit5")->setText(u"secret"_qs);
    edit("LabeledEdit10")->setText(u"secret"_qs);
    m_form2->addRecipient(u"a@b.ru"_qs, true);
    const QString attachment = m_files->filePath(u"a.bin"_qs);
    QFile(attachment).open(QIODevice::WriteOnly);
    m_prompter.queueFiles({ attachment });
    m_form1->N19Click();
    m_form1->editorDocument()->loadHtml(u"<p>текст письма</p>"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(m_form1->editorDocument()->bodyText().contains(u"текст"_qs), 10000);

    button("BitBtn15")->click();

    for (const char *name :
        { "LabeledEdit1", "LabeledEdit2", "LabeledEdit4", "LabeledEdit5", "LabeledEdit6", "LabeledEdit10" })
        QVERIFY2(edit(name)->text().isEmpty(), name);
    QCOMPARE(m_form2->smtpHost(), u"smtp.yandex.ru"_qs);
    QVERIFY(m_form2->smtpHost() != u"smtp.mail.ru"_qs);
    QCOMPARE(m_form2->smtpPort(), u"25"_qs);
    QCOMPARE(m_form2->responseTimeout(), u"6000"_qs);
    QVERIFY(!m_form2->authorization());
    QVERIFY(!m_form2->sendAsHtml());
    for (const char *name : { "LabeledEdit4", "LabeledEdit5", "LabeledEdit10" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    QCOMPARE(m_form2->recipientCount(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_qs);
    QVERIFY(m_form1->attachmentFiles().isEmpty());
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 0 Общий размер: 0 Байт"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(m_form1->editorDocument()->bodyText().trimmed().isEmpty(), 10000);
    // Reset writes nothing by itself.
    QVERIFY(!QFile::exists(SettingsFile::defaultPath()));
}

TARNWICK_GUI_TEST_MAIN(TestTForm2)
#include "TestTForm2.moc"
