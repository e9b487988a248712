// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"
#include "EditorDocument.h"
#include "FileDialogs.h"
#include "GuiTestMain.h"
#include "MailingRun.h"
#include "OAuthSignInPanel.h"
#include "OAuthTestProvider.h"
#include "ProgramFixture.h"
#include "RecipientList.h"
#include "RecipientListEditor.h"
#include "SettingsFile.h"
#include "TypeText.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Stands in for the system browser: takes the address the program opens.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    // Empty until the program opens an address; the sign-in tests poll it to learn that the
    // browser was called.
    QUrl opened;
public slots:
    // QDesktopServices calls the handler by its name, "open", through the meta-object system, so
    // this has to stay a slot taking one QUrl.
    void open(const QUrl &url) { opened = url; }
};

// The settings dialog's controls, field rules, recipient list commands, Reset
// and layout. What is stored is tested in TestStoredSettings.
class TestSettingsDialog : public QObject, private ProgramFixture
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase() once before the tests, cleanupTestCase() once after them, and
    // init() before each test and each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();

    // Keep this test first: it compares the program's applied settings with the defaults, and
    // init() resets the dialog but not those. Later tests, such as signInThroughTheBrowser(),
    // apply settings of their own.
    void startsWithTheDefaults();
    void window();
    void captions_data();
    void captions();
    void passwordsMasked();
    void portAndWaitAreNumbers();
    void wellKnownPortPicksItsProtection_data();
    void wellKnownPortPicksItsProtection();
    void typedAddressProposesLoginAndHost();
    void authorizationFieldsFollowTheGroupsCheckBox();
    void providerFillsTheServer_data();
    void providerFillsTheServer();
    void mailRuShowsTheRedirectToRegister();
    void signInThroughTheBrowser();
    void revokedSignInIsShownAtOnce();

    void addEntry_data();
    void addEntry();
    void addShowsPrompt();
    void removeSelectedEntry();
    void clearCheckAllUncheckAll();
    void openListFile_data();
    void openListFile();
    void openCancelledKeepsTheList();
    void openFailureIsShown();
    void importNamesTheRowsWithoutAnAddress();
    void skippedRowsText_data();
    void skippedRowsText();
    void importTable_data();
    void importTable();
    void importTableReadsWorkbooksAndRefusesOtherFiles();
    void saveListFile();
    void saveEmptyListWritesEmptyFile();
    void reset();

    void textsFitWithLargeFonts_data();
    void textsFitWithLargeFonts();

private:
    QString countLabel() const { return child<QLabel>("recipientCount")->text(); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(name); }
    QPushButton *button(const char *name) const { return child<QPushButton>(name); }
    QListView *recipientView() const { return child<QListView>("recipientView"); }
    // In a single-selection view, making a row current also selects it, as a click by the user
    // would.
    void select(int row) { recipientView()->setCurrentIndex(recipients().index(row)); }
    QList<bool> marks() const;

    // Holds the files of the running test. init() replaces it, which deletes the previous folder
    // with its contents.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestSettingsDialog::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Checked before the program starts, because startsWithTheDefaults() is meaningful only if
    // there was no settings file to load.
    QVERIFY(!QFile::exists(SettingsFile::defaultPath()));
    startProgram();
    // Reset clears the letter; wait for its first document.
    QVERIFY(showMainWindowAndWaitForDocument());
}

void TestSettingsDialog::cleanupTestCase()
{
    stopProgram();
}

void TestSettingsDialog::init()
{
    // Every test starts from the defaults of a new setup and no file.
    QFile::remove(SettingsFile::defaultPath());
    // startsWithTheDefaults() expects a new setup to have HTML switched on, so the flag is set
    // here explicitly and not left to the MailSettings constructor.
    MailSettings newSetup;
    newSetup.sendAsHtml = true;
    // This fills the dialog's fields. A test that needs the settings applied to the program closes
    // the dialog with done(QDialog::Accepted).
    settingsDialog().setSettings(newSetup);
    // On its first page, as the dialog opens.
    settingsDialog().showPageOf(edit("smtpHost"));
    // The recipient list and the prompter are shared by the tests. Without clearing them, counts,
    // shown().first() and shown().size() would include what an earlier test left.
    recipients().clear();
    m_prompter.clear();
    m_files = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes QtTest skip the test function it was preparing.
    QVERIFY(m_files->isValid());
}

QList<bool> TestSettingsDialog::marks() const
{
    // The check marks in list order, so a test can compare them with one literal list.
    QList<bool> checked;
    for (int i = 0; i < recipients().count(); ++i)
        checked << recipients().isChecked(i);
    return checked;
}

// Runs first: the program started without a settings file.
void TestSettingsDialog::startsWithTheDefaults()
{
    MailSettings defaults;
    defaults.sendAsHtml = true; // a new setup
    // Two copies are compared: the settings the program works with and those read back from the
    // dialog's fields. They can differ until the dialog is applied.
    QVERIFY(m_program->settings() == defaults);
    QVERIFY(settingsDialog().settings() == defaults);
    QCOMPARE(edit("senderAddress")->text(), QString());
    QCOMPARE(edit("smtpHost")->text(), u"smtp.mail.ru"_s);
    QCOMPARE(child<QSpinBox>("smtpPort")->value(), 25);
    QCOMPARE(child<QSpinBox>("replyWait")->value(), 6000);
    QVERIFY(child<QCheckBox>("sendAsHtml")->isChecked());
    QCOMPARE(child<QSpinBox>("retryPause")->value(), 30);
    QVERIFY(!child<QGroupBox>("useAuthentication")->isChecked());
    // Authorization is off by default, so its fields are disabled. The name is passed as the
    // failure text, which tells the loop's passes apart.
    for (const char *name : { "login", "password", "passwordAgain" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    QCOMPARE(recipients().count(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_s);
    for (const char *name : { "openListButton", "saveListButton", "addEntryButton", "removeEntryButton",
             "clearListButton", "checkAllButton", "uncheckAllButton", "resetButton", "applyButton" }) {
        QVERIFY2(!button(name)->icon().isNull(), name);
        // The hand cursor has to be set on the button itself; a QPushButton has the arrow by
        // default.
        QCOMPARE(button(name)->cursor().shape(), Qt::PointingHandCursor);
        // No button answers Enter typed into a field.
        QVERIFY2(!button(name)->autoDefault() && !button(name)->isDefault(), name);
    }
}

void TestSettingsDialog::window()
{
    SettingsDialog &dialog = settingsDialog();
    QCOMPARE(dialog.windowTitle(), u"Настройки"_s);
    // The layout sizes the dialog; the user may make it larger.
    QVERIFY(dialog.minimumSize() != dialog.maximumSize());
    // A fixed-size dialog would have a maximum no larger than its minimum; here there must be room
    // to grow.
    QVERIFY(dialog.maximumWidth() > dialog.minimumSizeHint().width());
    const QListView *view = recipientView();
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    // The view works directly on the program's recipient list, so tests can change recipients()
    // and see the result in the dialog without copying.
    QCOMPARE(view->model(), &recipients());
    // Entries are not edited in place: a double click or a key on a row must not open an editor.
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestSettingsDialog::captions_data()
{
    // The first column is the Qt object name by which the widget is found, the second the text the
    // user reads for it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("sender address") << u"senderAddress"_s << u"Почтовый адрес:"_s;
    QTest::newRow("sender name") << u"senderName"_s << u"Имя (не обязательно):"_s;
    QTest::newRow("host") << u"smtpHost"_s << u"Адрес:"_s;
    QTest::newRow("port") << u"smtpPort"_s << u"Порт:"_s;
    QTest::newRow("reply wait") << u"replyWait"_s << u"Время ожидания ответа:"_s;
    QTest::newRow("subject") << u"subject"_s << u"Тема письма (не обязательно):"_s;
    QTest::newRow("login") << u"login"_s << u"Логин:"_s;
    QTest::newRow("password") << u"password"_s << u"Пароль:"_s;
    QTest::newRow("password again") << u"passwordAgain"_s << u"Повторите пароль:"_s;
    // From here on the caption belongs to the widget itself, as a group title or a button text,
    // except for the three number fields further down, whose captions are labels.
    QTest::newRow("sender group") << u"senderGroup"_s << u"Автор письма"_s;
    QTest::newRow("server group") << u"serverGroup"_s << u"SMTP cервер"_s;
    QTest::newRow("recipient group") << u"recipientGroup"_s << u"Получатели письма"_s;
    QTest::newRow("authorization") << u"useAuthentication"_s << u"Авторизация"_s;
    QTest::newRow("html") << u"sendAsHtml"_s << u"Отправить сообщение в формате HTML"_s;
    QTest::newRow("retries") << u"retries"_s << u"Повторов"_s;
    QTest::newRow("retry pause") << u"retryPause"_s << u"Пауза между повторами, с"_s;
    QTest::newRow("per day") << u"perDay"_s << u"Писем в сутки"_s;
    QTest::newRow("open") << u"openListButton"_s << u"Открыть"_s;
    QTest::newRow("save") << u"saveListButton"_s << u"Сохранить"_s;
    QTest::newRow("add") << u"addEntryButton"_s << u"Добавить"_s;
    QTest::newRow("remove") << u"removeEntryButton"_s << u"Удалить"_s;
    QTest::newRow("clear") << u"clearListButton"_s << u"Очистить"_s;
    QTest::newRow("check all") << u"checkAllButton"_s << u"Отметить все"_s;
    QTest::newRow("uncheck all") << u"uncheckAllButton"_s << u"Снять метки"_s;
    QTest::newRow("reset") << u"resetButton"_s << u"Сбросить"_s;
    QTest::newRow("apply") << u"applyButton"_s << u"Применить"_s;
}

// What the user reads: a field's caption is the label that names it (and
// that a screen reader announces), shown above the field.
void TestSettingsDialog::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    SettingsDialog &dialog = settingsDialog();
    // Visibility and positions are real only once the dialog is on the screen and laid out, so it
    // is shown before anything is measured.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget *component = dialog.findChild<QWidget *>(name);
    QVERIFY(component);
    // The widget may be on another page; there its label would count as hidden and isVisible()
    // below would fail.
    dialog.showPageOf(component);
    if (qobject_cast<QLineEdit *>(component) || qobject_cast<QSpinBox *>(component)) {
        const QLabel *label = nullptr;
        // The link is stored on the label, not on the field, so the label is found by asking the
        // dialog's labels for their buddy.
        for (const QLabel *candidate : dialog.findChildren<QLabel *>()) {
            if (candidate->buddy() == component)
                label = candidate;
        }
        QVERIFY(label);
        QCOMPARE(label->text(), caption);
        QVERIFY(label->isVisible());
        // Both points are converted to dialog coordinates, because label and field may have
        // different parents. The label's bottom edge must not lie below the field's top edge.
        QVERIFY(
            label->mapTo(&dialog, QPoint(0, label->height())).y() <= component->mapTo(&dialog, QPoint()).y());
    } else if (auto *group = qobject_cast<QGroupBox *>(component)) {
        QCOMPARE(group->title(), caption);
    } else {
        // Buttons and check boxes have no common class test here; both offer their caption as the
        // "text" property.
        QCOMPARE(component->property("text").toString(), caption);
    }
    dialog.hide();
}

void TestSettingsDialog::passwordsMasked()
{
    for (const char *name : { "password", "passwordAgain" })
        QCOMPARE(edit(name)->echoMode(), QLineEdit::Password);
    // The login stays readable: masking applies to the two password fields, not to the whole
    // group.
    QCOMPARE(edit("login")->echoMode(), QLineEdit::Normal);
}

void TestSettingsDialog::wellKnownPortPicksItsProtection_data()
{
    // Both int columns are ConnectionSecurity values used as combo box indexes, so the entries of
    // the box must stand in the order of the enum.
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("after");
    const int autoChoice = int(ConnectionSecurity::Auto);
    QTest::newRow("465 from Auto") << autoChoice << u"465"_s << int(ConnectionSecurity::ImplicitTls);
    QTest::newRow("587 from Auto") << autoChoice << u"587"_s << int(ConnectionSecurity::StartTls);
    QTest::newRow("25 stays Auto") << autoChoice << u"25"_s << autoChoice;
    // Typing 5870 passes through 5, 58 and 587. The protection must not switch at 587, since the
    // number is not finished; the choice is still Auto afterwards.
    QTest::newRow("5870 passes 587") << autoChoice << u"5870"_s << autoChoice;
    // An explicit None is a decision of the user, and port 465 must not overrule it.
    QTest::newRow("the user's own choice stays")
        << int(ConnectionSecurity::None) << u"465"_s << int(ConnectionSecurity::None);
}

// Typing 465 or 587 picks the protection those ports use, while the choice
// is still Auto; the user can change it back.
void TestSettingsDialog::wellKnownPortPicksItsProtection()
{
    QFETCH(int, before);
    QFETCH(QString, typed);
    QFETCH(int, after);
    auto *security = child<QComboBox>("security");
    auto *port = child<QSpinBox>("smtpPort");
    security->setCurrentIndex(before);
    // With the old number selected, the first digit typed replaces it instead of being added to
    // it.
    port->selectAll();
    QTest::keyClicks(port, typed);
    // Return ends the editing. This is the moment at which the finished number is judged, not
    // after each digit.
    QTest::keyClick(port, Qt::Key_Return);
    QCOMPARE(security->currentIndex(), after);
    // The settings read back must agree with the box, which again relies on index and enum value
    // being the same.
    QCOMPARE(int(settingsDialog().settings().security), after);
}

// Only a whole number in range can be entered; the wait shows its unit.
void TestSettingsDialog::portAndWaitAreNumbers()
{
    auto *port = child<QSpinBox>("smtpPort");
    auto *wait = child<QSpinBox>("replyWait");
    QCOMPARE(port->minimum(), 1);
    QCOMPARE(port->maximum(), 65535);
    // Zero is a permitted wait, unlike a port, whose range starts at 1.
    QCOMPARE(wait->minimum(), 0);
    QCOMPARE(wait->suffix(), u" мс"_s);

    port->selectAll();
    // The letters are rejected one by one while the digits get through, so "5a8x7" leaves 587.
    QTest::keyClicks(port, u"5a8x7"_s);
    QCOMPARE(port->value(), 587);
    QCOMPARE(settingsDialog().settings().smtpPort, 587);
    wait->selectAll();
    // selectAll() in a spin box takes the number without its suffix, so the unit stays while 12000
    // replaces the old value.
    QTest::keyClicks(wait, u"12000"_s);
    QCOMPARE(wait->value(), 12000);
    QCOMPARE(settingsDialog().settings().replyWaitMs, 12000);
}

void TestSettingsDialog::typedAddressProposesLoginAndHost()
{
    QLineEdit *address = edit("senderAddress");
    // Something already stands in the login, to show that typing an address overwrites it.
    edit("login")->setText(u"typed before"_s);
    address->setFocus();
    const QString typed = u"ив@mail.ru"_s;
    for (const QChar letter : typed) {
        // The address has Cyrillic letters, which QTest::keyClicks() cannot type because it turns
        // characters into Latin-1. Typing one letter at a time lets the proposals be checked after
        // each of them.
        typeText(address, QString(letter));
        QCOMPARE(edit("login")->text(), address->text());
        // The dialog has to agree with guessSmtpHost() for each half-typed address too; the fixed
        // value after the loop then pins the final result.
        QCOMPARE(edit("smtpHost")->text(), AddressUtils::guessSmtpHost(address->text()));
    }
    QCOMPARE(address->text(), typed);
    QCOMPARE(edit("smtpHost")->text(), u"smtp.mail.ru"_s);

    // Typed after the address, login and host stay.
    edit("login")->setText(u"other"_s);
    // The proposal is replaced by hand as a user would do it. With the address untouched, nothing
    // may put the guess back.
    edit("smtpHost")->clear();
    QTest::keyClicks(edit("smtpHost"), u"mx.example.com"_s);
    QCOMPARE(settingsDialog().settings().login, u"other"_s);
    QCOMPARE(settingsDialog().settings().smtpHost, u"mx.example.com"_s);

    // Settings put in by the program (loaded, reset) propose nothing.
    MailSettings loaded;
    loaded.senderAddress = u"ivan@yandex.ru"_s;
    loaded.login = u"stored"_s;
    loaded.smtpHost = u"mx.stored.org"_s;
    // The loaded host and login deliberately do not match what the address would propose, so a
    // proposal made here would show.
    settingsDialog().setSettings(loaded);
    QCOMPARE(edit("login")->text(), u"stored"_s);
    QCOMPARE(edit("smtpHost")->text(), u"mx.stored.org"_s);

    // Erasing the address by hand empties both.
    QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
    // Key presses count as editing by the user, which is what triggers the proposals; setting the
    // text from code would not test this.
    QTest::keyClick(address, Qt::Key_Backspace);
    QCOMPARE(address->text(), QString());
    QCOMPARE(edit("login")->text(), QString());
    // The expected host is whatever guessSmtpHost() gives for an empty address, so the test does
    // not fix that value itself.
    QCOMPARE(edit("smtpHost")->text(), AddressUtils::guessSmtpHost(QString()));
}

void TestSettingsDialog::authorizationFieldsFollowTheGroupsCheckBox()
{
    auto *group = child<QGroupBox>("useAuthentication");
    QVERIFY(group->isCheckable());
    // Set before the group is switched on and off, so that the last check can tell whether the
    // password survived.
    edit("password")->setText(u"secret"_s);
    group->setChecked(true);
    QVERIFY(settingsDialog().settings().useAuthentication);
    for (const char *name : { "login", "password", "passwordAgain" })
        QVERIFY2(edit(name)->isEnabled(), name);
    group->setChecked(false);
    QVERIFY(!settingsDialog().settings().useAuthentication);
    // A checkable QGroupBox disables its children when it is unchecked.
    for (const char *name : { "login", "password", "passwordAgain" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    // Turning it off keeps what was typed.
    QCOMPARE(settingsDialog().settings().password, u"secret"_s);
}

void TestSettingsDialog::providerFillsTheServer_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("security");
    // Whether the client secret field is to be shown for this provider.
    QTest::addColumn<bool>("secret");
    QTest::newRow("Яндекс") << u"yandex"_s << u"smtp.yandex.ru"_s << 465
                            << int(ConnectionSecurity::ImplicitTls) << true;
    QTest::newRow("Mail.ru") << u"mailru"_s << u"smtp.mail.ru"_s << 465
                             << int(ConnectionSecurity::ImplicitTls) << true;
    QTest::newRow("Microsoft 365") << u"microsoft"_s << u"smtp.office365.com"_s << 587
                                   << int(ConnectionSecurity::StartTls) << false;
    QTest::newRow("Gmail") << u"google"_s << u"smtp.gmail.com"_s << 465
                           << int(ConnectionSecurity::ImplicitTls) << true;
}

// «Способ входа» puts the sign-in in place of the password fields; choosing
// a provider fills in its server, port and security, and shows «Секрет
// приложения» only where the provider needs one.
void TestSettingsDialog::providerFillsTheServer()
{
    QFETCH(QString, provider);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, security);
    QFETCH(bool, secret);
    SettingsDialog &dialog = settingsDialog();
    auto *method = child<QComboBox>("authMethod");
    QCOMPARE(method->currentText(), u"Пароль"_s);
    // Index 1 is the sign-in through the browser, as the next line confirms by its text.
    method->setCurrentIndex(1);
    QCOMPARE(method->currentText(), u"Вход через браузер (OAuth 2.0)"_s);
    // init() left authorization off, so choosing this method must have switched it on.
    QVERIFY(child<QGroupBox>("useAuthentication")->isChecked());
    // The dialog may be closed during this test. isVisibleTo() tells whether the widget would be
    // seen if the dialog were shown, where isVisible() would be false.
    QVERIFY(dialog.oauthPanel()->isVisibleTo(&dialog));
    QVERIFY(!edit("password")->isVisibleTo(&dialog));
    auto *providers = child<QComboBox>("oauthProvider");
    // The table above covers the named providers; the last entry is the one whose addresses the
    // user types in, used by the sign-in tests.
    QCOMPARE(providers->count(), 5);
    QCOMPARE(providers->itemText(4), u"Другой"_s);
    // Providers are found by the key stored with the entry, such as "yandex", which is also what
    // the settings keep. The visible name may change without breaking this.
    const int index = providers->findData(provider);
    QVERIFY(index >= 0);
    providers->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it to have the server fields filled in.
    emit providers->activated(index);
    QCOMPARE(edit("smtpHost")->text(), host);
    QCOMPARE(child<QSpinBox>("smtpPort")->value(), port);
    QCOMPARE(child<QComboBox>("security")->currentIndex(), security);
    QCOMPARE(edit("oauthClientSecret")->isVisibleTo(&dialog), secret);
    // The provider's addresses are built in for these entries, so the field for typing them stays
    // hidden.
    QVERIFY(!edit("oauthAuthorizeUrl")->isVisibleTo(&dialog));
    // Only a provider that compares the redirect exactly needs a fixed port.
    QCOMPARE(child<QSpinBox>("oauthRedirectPort")->isVisibleTo(&dialog), provider == u"mailru"_s);
    const MailSettings settings = dialog.settings();
    QVERIFY(settings.useOAuth);
    QCOMPARE(settings.oauthProvider, provider);
    // Switching back must return the password fields, so the two methods replace each other in
    // both directions.
    method->setCurrentIndex(0);
    QVERIFY(edit("password")->isVisibleTo(&dialog));
}

// Mail.ru compares the redirect letter for letter: the dialog shows the
// address to register, port and closing "/" included, and keeps the port.
void TestSettingsDialog::mailRuShowsTheRedirectToRegister()
{
    SettingsDialog &dialog = settingsDialog();
    child<QComboBox>("authMethod")->setCurrentIndex(1);
    auto *providers = child<QComboBox>("oauthProvider");
    const int index = providers->findData(u"mailru"_s);
    providers->setCurrentIndex(index);
    emit providers->activated(index);
    auto *port = child<QSpinBox>("oauthRedirectPort");
    QVERIFY(port->isVisibleTo(&dialog));
    // Choosing the provider keeps the default port. The number written out in the next check pins
    // what that default is, since a changed port no longer matches an address already registered.
    QCOMPARE(port->value(), MailSettings().oauthRedirectPort);
    QVERIFY2(child<QLabel>("oauthRedirectLine")->text().endsWith(u"http://127.0.0.1:61873/"_s),
        qPrintable(child<QLabel>("oauthRedirectLine")->text()));
    // The line must follow the port at once, because the user copies the address from it.
    port->setValue(50123);
    QVERIFY(child<QLabel>("oauthRedirectLine")->text().endsWith(u"http://127.0.0.1:50123/"_s));
    QCOMPARE(dialog.settings().oauthRedirectPort, 50123);
}

// «Войти…» with «Другой» pointed at the test provider, the test being the
// browser: the line says who is signed in, and the applied settings keep the
// refresh token sealed in the file.
void TestSettingsDialog::signInThroughTheBrowser()
{
    // A provider run by the test itself, so the sign-in goes through real requests without an
    // outside service.
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler(u"http"_s, &browser, "open");
    // A failing QVERIFY returns from the function at once, so the handler is removed by a guard.
    // It is declared after the browser and therefore runs before the browser is destroyed;
    // otherwise a dangling receiver would stay registered.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"http"_s); });

    SettingsDialog &dialog = settingsDialog();
    child<QComboBox>("authMethod")->setCurrentIndex(1);
    auto *providers = child<QComboBox>("oauthProvider");
    providers->setCurrentIndex(providers->findData(u"custom"_s));
    emit providers->activated(providers->currentIndex());
    // Choosing the custom provider opens the address fields that stay hidden for the built-in
    // ones.
    QVERIFY(edit("oauthAuthorizeUrl")->isVisibleTo(&dialog));
    edit("login")->setText(u"me@example.ru"_s);
    edit("oauthClientId")->setText(u"tarnwick-test"_s);
    edit("oauthAuthorizeUrl")->setText(provider.authorizeUrl().toString());
    edit("oauthTokenUrl")->setText(provider.tokenUrl().toString());
    edit("oauthScope")->setText(u"mail:smtp"_s);
    QCOMPARE(child<QLabel>("signInLine")->text(), u"Вход не выполнен."_s);

    button("signInButton")->click();
    // Clicking just starts the sign-in; the address arrives later through the event loop, hence
    // the polling.
    QTRY_VERIFY_WITH_TIMEOUT(!browser.opened.isEmpty(), 10000);
    QString error;
    // Plays the user's part: it visits the address the program opened. The dialog then has to
    // notice the answer by itself.
    QVERIFY2(OAuthTestProvider::openInBrowser(browser.opened, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(
        child<QLabel>("signInLine")->text().startsWith(u"Вход выполнен: me@example.ru"_s), 20000);
    // A successful sign-in is reported in the line alone, without a message box.
    QVERIFY(m_prompter.shown().isEmpty());

    // value(0) gives an empty string if no token was issued, which the next line turns into a
    // clear failure instead of an out-of-range access.
    const QString refreshToken = provider.issuedRefreshTokens().value(0);
    QVERIFY(!refreshToken.isEmpty());
    QCOMPARE(dialog.settings().oauthRefreshToken, refreshToken);
    QCOMPARE(dialog.settings().oauthSignedInLogin, u"me@example.ru"_s);
    // Closing the dialog applies it.
    dialog.done(QDialog::Accepted);
    QVERIFY(m_program->settings().useOAuth);
    // The file is read as raw bytes, not through the settings classes, which could give the token
    // back already opened.
    QFile file(SettingsFile::defaultPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    QVERIFY(ini.contains("OAuthRefreshToken="));
    QVERIFY(!ini.contains(refreshToken.toUtf8()));
    // The token merely encoded would pass the check above, so its unpadded base64url form is
    // searched for as well.
    QVERIFY(!ini.contains(
        refreshToken.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

// The provider ended the sign-in: by the time the run stops to ask for a
// new one, the dialog's status says so instead of «Вход выполнен», and so it
// does when opened again; the dead token is not kept.
void TestSettingsDialog::revokedSignInIsShownAtOnce()
{
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler(u"http"_s, &browser, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"http"_s); });

    // The settings are put in as one object here, while signInThroughTheBrowser() fills the fields
    // one by one; the sign-in itself is done the same way.
    MailSettings settings;
    settings.sendAsHtml = true;
    settings.senderAddress = u"me@example.ru"_s;
    settings.subject = u"Новости"_s;
    // Never reached: the sign-in ends the run before it connects.
    settings.smtpHost = u"127.0.0.1"_s;
    settings.useAuthentication = true;
    settings.useOAuth = true;
    settings.login = u"me@example.ru"_s;
    settings.oauthProvider = u"custom"_s;
    settings.oauthClientId = u"tarnwick-test"_s;
    settings.oauthAuthorizeUrl = provider.authorizeUrl().toString();
    settings.oauthTokenUrl = provider.tokenUrl().toString();
    settings.oauthScope = u"mail:smtp"_s;
    settingsDialog().setSettings(settings);
    button("signInButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!browser.opened.isEmpty(), 10000);
    QString error;
    QVERIFY2(OAuthTestProvider::openInBrowser(browser.opened, &error), qPrintable(error));
    // Read through a lambda because the line is needed at four moments: after signing in, during
    // the run, and again when the dialog is reopened.
    const auto signInLine = [this] { return child<QLabel>("signInLine")->text(); };
    QTRY_VERIFY_WITH_TIMEOUT(signInLine().startsWith(u"Вход выполнен: me@example.ru"_s), 20000);
    // The token must be among the applied settings before the run, since the run works for the
    // program and not for an open dialog.
    settingsDialog().done(QDialog::Accepted);
    QVERIFY(!m_program->settings().oauthRefreshToken.isEmpty());
    // One checked recipient and a letter give the run something to send, so that the sign-in is
    // what stops it.
    recipients().setEntries({ u"to@example.com"_s });
    recipients().setChecked(0, true);
    QVERIFY(setLetterHtml(u"<p>Привет</p>"_s));

    // Revoked after the settings were applied: the program still holds a token that looks usable,
    // and learns otherwise from the provider during the run.
    provider.revokeAll();
    QString shownWhenTold;
    // The line is recorded while entryFinished is being delivered. Reading it after the run would
    // not show whether the status had changed by that time.
    const QMetaObject::Connection told
        = connect(&mailingRun(), &MailingRun::entryFinished, this, [&] { shownWhenTold = signInLine(); });
    // The lambda refers to local variables while its context object outlives this function, so the
    // connection is cut on any way out. The guard runs before shownWhenTold is destroyed.
    const auto forget = qScopeGuard([told] { disconnect(told); });
    // Created before the run is triggered, so that it is listening from the start.
    QSignalSpy finished(&mailingRun(), &MailingRun::finished);
    mainWindow().actionStartMailing()->trigger();
    QVERIFY(finished.wait(30000));
    const QString revoked = u"Вход больше не действует — войдите заново"_s;
    QCOMPARE(shownWhenTold, revoked);
    // Checked on the applied settings, without the dialog having been accepted again: the run's
    // failure itself drops the token.
    QVERIFY(m_program->settings().oauthRefreshToken.isEmpty());
    // Report lines and message boxes are joined, so the test accepts the explanation in either
    // place.
    const QString asked = mainWindow().reportLines().join(u'\n') + m_prompter.messages().join(u'\n');
    QVERIFY2(asked.contains(u"Вход через своего поставщика (127.0.0.1) больше не действует — войдите заново "
                            "(Сервис → Настройки → Войти…)"_s),
        qPrintable(asked));

    // Opening the dialog again fills it anew; the status must still say that the sign-in ended and
    // not fall back to the line for one that was never made.
    m_program->showSettings();
    QCOMPARE(signInLine(), revoked);
    settingsDialog().done(QDialog::Accepted);
}

void TestSettingsDialog::addEntry_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("added");
    // A null string stands for both cases, so cancelling and confirming an empty field have the
    // same result.
    QTest::newRow("cancelled or empty") << QString() << false;
    QTest::newRow("no @") << u"ivanov.example.com"_s << false;
    QTest::newRow("address") << u"a@b.ru"_s << true;
    // Neither the outer spaces nor the name in brackets are trimmed or rewritten when the entry is
    // added.
    QTest::newRow("with name, kept as typed") << u" a@b.ru[Иван Петров] "_s << true;
    // A lone "@" is accepted, while text without one is not: adding does not ask for a complete
    // address.
    QTest::newRow("only @") << u"@"_s << true;
}

void TestSettingsDialog::addEntry()
{
    QFETCH(QString, answer);
    QFETCH(bool, added);
    // An unchecked entry goes in first, so that the marks can show that the new one arrives
    // checked and the old one is left alone.
    recipients().append(u"first@b.ru"_s, false);
    // Answers are queued before the click, because the prompt is asked and answered while click()
    // is still running.
    m_prompter.queueInput(answer);
    button("addEntryButton")->click();
    if (!added) {
        QCOMPARE(recipients().entries(), QStringList { u"first@b.ru"_s });
        QCOMPARE(countLabel(), u"Всего пунктов: 1"_s);
        // A refused text is dropped silently, without a message box.
        QVERIFY(m_prompter.messages().isEmpty());
        return;
    }
    QCOMPARE(recipients().entries(), (QStringList { u"first@b.ru"_s, answer }));
    QCOMPARE(marks(), (QList<bool> { false, true }));
    QCOMPARE(countLabel(), u"Всего пунктов: 2"_s);

    // The same text again makes a second entry.
    m_prompter.queueInput(answer);
    // Duplicates are allowed here: the list does not merge or refuse an entry typed twice.
    button("addEntryButton")->click();
    QCOMPARE(recipients().count(), 3);
    QCOMPARE(recipients().entry(2), answer);
    QCOMPARE(countLabel(), u"Всего пунктов: 3"_s);
}

void TestSettingsDialog::addShowsPrompt()
{
    // No answer is queued, so the prompt counts as cancelled; what matters here is what it showed.
    button("addEntryButton")->click();
    QCOMPARE(m_prompter.shown().size(), 1);
    const FakePrompter::Shown prompt = m_prompter.shown().first();
    QCOMPARE(prompt.kind, FakePrompter::Shown::Input);
    QCOMPARE(prompt.caption, u" Введите правильный E-Mail"_s);
    QVERIFY(prompt.text.startsWith(u"Образец: "_s));
    QVERIFY(prompt.text.endsWith(u"[YourOrCompanyName] (имя/компанию указывать не обязательно)"_s));
    // "Образец: " is 9 characters long, so mid(9) starts at the address, and section() cuts it off
    // before the first '['. What remains must be a valid address.
    const QString example = prompt.text.mid(9).section(QLatin1Char('['), 0, 0);
    QVERIFY2(AddressUtils::isValidEmail(example), qPrintable(example));
}

void TestSettingsDialog::removeSelectedEntry()
{
    recipients().append(u"a@b.ru"_s, true);
    recipients().append(u"c@d.ru"_s, false);
    recipients().append(u"e@f.ru"_s, true);
    // The click that follows must leave the list alone instead of falling back to some row.
    recipientView()->clearSelection();
    button("removeEntryButton")->click(); // nothing selected
    QCOMPARE(recipients().count(), 3);

    select(1);
    button("removeEntryButton")->click();
    QCOMPARE(recipients().entries(), (QStringList { u"a@b.ru"_s, u"e@f.ru"_s }));
    QCOMPARE(countLabel(), u"Всего пунктов: 2"_s);
    select(0);
    button("removeEntryButton")->click();
    QCOMPARE(recipients().entries(), QStringList { u"e@f.ru"_s });
    QCOMPARE(marks(), QList<bool> { true });
}

void TestSettingsDialog::clearCheckAllUncheckAll()
{
    button("checkAllButton")->click(); // empty list: nothing happens
    button("uncheckAllButton")->click();
    QCOMPARE(recipients().count(), 0);

    recipients().append(u"a@b.ru"_s, true);
    // The marks start out mixed, so checking and unchecking must each set them and not just
    // toggle: toggling would leave { false, true }.
    recipients().append(u"c@d.ru"_s, false);
    button("checkAllButton")->click();
    QCOMPARE(marks(), (QList<bool> { true, true }));
    button("uncheckAllButton")->click();
    QCOMPARE(marks(), (QList<bool> { false, false }));
    QCOMPARE(countLabel(), u"Всего пунктов: 2"_s);
    button("clearListButton")->click();
    QCOMPARE(recipients().count(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_s);
}

void TestSettingsDialog::openListFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // An empty line in the middle becomes an empty entry and keeps its place, but the final line
    // break does not add one.
    QTest::newRow("crlf, empty middle line") << u"a@b.ru\r\n\r\nc@d.ru[Имя]\r\n"_s.toUtf8()
                                             << QStringList { u"a@b.ru"_s, QString(), u"c@d.ru[Имя]"_s };
    // The last line counts without a line break too.
    QTest::newRow("no final break") << QByteArray("a@b.ru\r\n\r\nc@d.ru")
                                    << QStringList { u"a@b.ru"_s, QString(), u"c@d.ru"_s };
    // A bare LF ends a line as well, and opening does not check addresses: "no at" is taken as it
    // stands.
    QTest::newRow("lone lf") << QByteArray("a@b.ru\nno at\n") << QStringList { u"a@b.ru"_s, u"no at"_s };
    QTest::newRow("cut at NUL") << QByteArray("a@b.ru\r\nc@d.ru\0e@f.ru\r\n", 24)
                                << QStringList { u"a@b.ru"_s, u"c@d.ru"_s };
    // These bytes are not valid UTF-8, so the text has to be read as windows-1251; the next row
    // shows that valid UTF-8 is still recognised.
    QTest::newRow("windows-1251") << QByteArray("a@b.ru[\xc8\xe2\xe0\xed]\r\n")
                                  << QStringList { u"a@b.ru[Иван]"_s };
    QTest::newRow("utf-8") << u"a@b.ru[Пётр]\r\n"_s.toUtf8() << QStringList { u"a@b.ru[Пётр]"_s };
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void TestSettingsDialog::openListFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const QString path = m_files->filePath(u"list.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // This checked entry has to disappear: opening a file replaces the list and does not add to
    // it.
    recipients().append(u"old@b.ru"_s, true);
    // The dialog is the program's shared one: it keeps the last name.
    mainWindow().openDialog().filter = u"Другой|*.x"_s;
    // The open command sets its own filter but keeps the last file name, as the two checks on the
    // shown dialog confirm.
    mainWindow().openDialog().fileName = u"/last/name.txt"_s;
    m_prompter.queueFiles({ path });
    button("openListButton")->click();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().dialog.filter, u"Все файлы (*.*)|*.*"_s);
    QCOMPARE(m_prompter.shown().first().dialog.fileName, u"/last/name.txt"_s);
    QCOMPARE(recipients().entries(), expected);
    // A list file holds no marks, so entries come in unchecked, unlike one added by hand.
    QCOMPARE(marks(), QList<bool>(expected.size(), false));
    QCOMPARE(countLabel(), u"Всего пунктов: %1"_s.arg(expected.size()));
}

// Rows of a table without a valid address are not added and are named.
void TestSettingsDialog::importNamesTheRowsWithoutAnAddress()
{
    const QString path = m_files->filePath(u"адреса.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"Email;Имя\na@example.ru;Анна\n;Без адреса\nнет;Борис\nb@example.ru;Вера\n"_s.toUtf8());
    file.close();
    m_prompter.queueFiles({ path });
    button("importTableButton")->click();
    // A name from the table is joined to its address in brackets, the same form that typed entries
    // and list files use.
    QCOMPARE(recipients().entries(), (QStringList { u"a@example.ru[Анна]"_s, u"b@example.ru[Вера]"_s }));
    QCOMPARE(m_prompter.messages(), QStringList { u"2 строки без адреса пропущены: 3, 4"_s });
}

void TestSettingsDialog::skippedRowsText_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("text");
    // The rows walk through the Russian number forms: 1 and 21 take "строка", 3 takes "строки", 5
    // and 11 take "строк". The verb is singular for 1 and 21.
    QTest::newRow("one") << QList<int> { 7 } << u"1 строка без адреса пропущена: 7"_s;
    QTest::newRow("three") << QList<int> { 7, 12, 40 } << u"3 строки без адреса пропущены: 7, 12, 40"_s;
    QList<int> five { 2, 3, 4, 5, 6 };
    QTest::newRow("five") << five << u"5 строк без адреса пропущены: 2, 3, 4, 5, 6"_s;
    QList<int> eleven;
    // Rows 2 to 12 make eleven, the case where a number ending in 1 does not take the singular.
    for (int row = 2; row <= 12; ++row)
        eleven << row;
    QTest::newRow("eleven") << eleven
                            << u"11 строк без адреса пропущены: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12"_s;
    QList<int> twentyOne;
    for (int row = 2; row <= 22; ++row)
        twentyOne << row;
    // The expected text stops at the colon: the test compares beginnings, so how a long list of
    // numbers goes on is left open here.
    QTest::newRow("twenty-one") << twentyOne << u"21 строка без адреса пропущена: "_s;
}

void TestSettingsDialog::skippedRowsText()
{
    QFETCH(QList<int>, rows);
    QFETCH(QString, text);
    QVERIFY2(RecipientListEditor::skippedRowsText(rows).startsWith(text),
        qPrintable(RecipientListEditor::skippedRowsText(rows)));
}

void TestSettingsDialog::openCancelledKeepsTheList()
{
    recipients().append(u"a@b.ru"_s, true);
    QCOMPARE(countLabel(), u"Всего пунктов: 1"_s);
    // Nothing is queued, so the file dialog returns as cancelled.
    button("openListButton")->click();
    QCOMPARE(recipients().entries(), QStringList { u"a@b.ru"_s });
    QCOMPARE(marks(), QList<bool> { true });
    QCOMPARE(countLabel(), u"Всего пунктов: 1"_s);
}

void TestSettingsDialog::openFailureIsShown()
{
    recipients().append(u"a@b.ru"_s, true);
    const QString missing = m_files->filePath(u"missing.txt"_s);
    m_prompter.queueFiles({ missing });
    button("openListButton")->click();
    QCOMPARE(recipients().entries(), QStringList { u"a@b.ru"_s });
    // The list must not be emptied before the file has been read, or a failure would lose both
    // entries and marks.
    QCOMPARE(marks(), QList<bool> { true });
    // last() is the error box; the file dialog was recorded before it.
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().last().text.contains(missing));
}

// A table is imported as written or not at all, and its repeated
// addresses are named with their lines.
void TestSettingsDialog::importTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("quote never closed")
        << u"email;Имя\nivan@b.ru;\"Иван\npetr@b.ru;Пётр\nolga@b.ru;Ольга\n"_s.toUtf8()
        << QStringList { u"old@b.ru"_s } << int(FakePrompter::Shown::Error)
        << u"Строка 2: кавычка не закрыта"_s;
    QTest::newRow("repeated address")
        << u"email;Имя\nivan@почта.рф;Иван\npetr@example.ru;Пётр\nIVAN@почта.рф;Тот же\nivan@ПОЧТА.рф;Иван\n"_s
               .toUtf8()
        << QStringList { u"ivan@почта.рф[Иван]"_s, u"petr@example.ru[Пётр]"_s, u"IVAN@почта.рф[Тот же]"_s,
               u"ivan@ПОЧТА.рф[Иван]"_s }
        << int(FakePrompter::Shown::Message)
        << u"строка 4 — IVAN@почта.рф (уже в строке 2); строка 5 — ivan@ПОЧТА.рф (уже в строке 2)"_s;
}

void TestSettingsDialog::importTable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(int, kind);
    QFETCH(QString, said);
    const QString path = m_files->filePath(u"table.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The old entry tells the outcomes apart: it survives a refused table and is replaced by an
    // accepted one.
    recipients().append(u"old@b.ru"_s, true);
    m_prompter.queueFiles({ path });
    button("importTableButton")->click();
    QCOMPARE(recipients().entries(), entries);
    // The box shown last is the outcome, an error for a refused table and a plain message for
    // repeats.
    QCOMPARE(int(m_prompter.shown().last().kind), kind);
    QVERIFY2(m_prompter.shown().last().text.contains(said), qPrintable(m_prompter.shown().last().text));
}

// «Таблица…» with an .xlsx saved by LibreOffice: one entry per row, the
// names from the sheet. A PDF is refused with the formats that work, and the
// list stays as it was.
void TestSettingsDialog::importTableReadsWorkbooksAndRefusesOtherFiles()
{
    // SHEETS_DATA is a string literal supplied by the build, so the compiler joins it with the
    // file name.
    m_prompter.queueFiles({ QStringLiteral(SHEETS_DATA "/people-libreoffice.xlsx") });
    button("importTableButton")->click();
    QCOMPARE(m_prompter.shown().first().dialog.filter,
        u"Таблицы (*.xlsx *.ods *.csv *.tsv *.txt)|*.xlsx;*.ods;*.csv;*.tsv;*.txt|Все файлы (*.*)|*.*"_s);
    const QStringList imported { u"ivan@example.ru[Иван Петров]"_s, u"olga@example.com[Ольга Сергеевна]"_s,
        u"petr@example.org[Пётр]"_s };
    QCOMPARE(recipients().entries(), imported);

    // The name ends in .csv while the content is a PDF, so the refusal has to come from the bytes
    // and not from the suffix.
    const QString pdf = m_files->filePath(u"people.csv"_s);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    file.close();
    m_prompter.queueFiles({ pdf });
    button("importTableButton")->click();
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY2(m_prompter.shown().last().text.contains(u".xlsx, .ods, .csv"_s),
        qPrintable(m_prompter.shown().last().text));
    // The entries of the workbook imported above must still be there after the refusal.
    QCOMPARE(recipients().entries(), imported);
}

void TestSettingsDialog::saveListFile()
{
    recipients().append(u"a@b.ru[Иван]"_s, true);
    // An empty entry in the middle must be written as an empty line, which openListFile() reads
    // back as an empty entry.
    recipients().append(QString(), false);
    recipients().append(u"c@d.ru"_s, false);
    const QString path = m_files->filePath(u"saved.txt"_s);
    // The name kept from the last save is offered again, as the recorded dialog shows.
    mainWindow().saveDialog().fileName = u"kept.txt"_s;
    m_prompter.queueFiles({ path });
    button("saveListButton")->click();

    const FileDialogState shown = m_prompter.shown().first().dialog;
    QCOMPARE(shown.fileName, u"kept.txt"_s);
    QCOMPARE(shown.filter, u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each entry ends in CR LF, the last one included, in UTF-8 without a byte order mark. The
    // marks are not written, although the first entry was checked.
    QCOMPARE(file.readAll(), u"a@b.ru[Иван]\r\n\r\nc@d.ru\r\n"_s.toUtf8());
    QCOMPARE(recipients().count(), 3);

    // A folder that does not exist: the error is shown, nothing written.
    const QString bad = m_files->filePath(u"missing/saved.txt"_s);
    m_prompter.queueFiles({ bad });
    button("saveListButton")->click();
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    // The message has to name the path, so the user can see which file could not be written.
    QVERIFY(m_prompter.shown().last().text.contains(bad));
    QVERIFY(!QFile::exists(bad));
}

void TestSettingsDialog::saveEmptyListWritesEmptyFile()
{
    const QString path = m_files->filePath(u"empty.txt"_s);
    m_prompter.queueFiles({ path });
    button("saveListButton")->click();
    QVERIFY(QFile::exists(path));
    // No entries means no bytes: not even a lone line break, which would come back as an empty
    // entry.
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestSettingsDialog::reset()
{
    // The fields are filled with values other than those a reset leaves, so that a field Reset
    // forgets would show up in the comparison.
    MailSettings filled;
    filled.senderAddress = u"ив@mail.ru"_s;
    filled.senderName = u"Иван"_s;
    filled.subject = u"Тема"_s;
    filled.smtpPort = 587;
    filled.replyWaitMs = 1;
    filled.useAuthentication = true;
    filled.sendAsHtml = true;
    filled.login = u"ivan"_s;
    filled.password = u"secret"_s;
    filled.passwordAgain = u"secret"_s;
    settingsDialog().setSettings(filled);
    recipients().append(u"a@b.ru"_s, true);
    const QString attachment = m_files->filePath(u"a.bin"_s);
    // Opening for writing is enough to create the file; the temporary QFile closes it again at the
    // end of the statement.
    QVERIFY(QFile(attachment).open(QIODevice::WriteOnly));
    m_prompter.queueFiles({ attachment });
    mainWindow().actionAddAttachments()->trigger();
    QVERIFY(setLetterHtml(u"<p>текст письма</p>"_s));
    // Proves that the letter has text before Reset; otherwise the check for an empty letter below
    // could pass without anything having been cleared.
    QVERIFY(letterBody(false).contains(u"текст"_s));
    // A copy of what the program uses now, compared again at the end. Earlier tests may have
    // applied settings, so the defaults would be the wrong yardstick.
    const MailSettings applied = m_program->settings();

    button("resetButton")->click();

    MailSettings expected;
    // Reset does not lead back to the start of a new setup: the host becomes smtp.yandex.ru, where
    // startsWithTheDefaults() finds smtp.mail.ru.
    expected.smtpHost = u"smtp.yandex.ru"_s;
    QVERIFY(settingsDialog().settings() == expected);
    for (const char *name :
        { "senderAddress", "senderName", "login", "password", "passwordAgain", "subject" })
        QVERIFY2(edit(name)->text().isEmpty(), name);
    // Reset also switches authorization off, and the fields of the group are disabled with it.
    for (const char *name : { "login", "password", "passwordAgain" })
        QVERIFY2(!edit(name)->isEnabled(), name);
    QCOMPARE(recipients().count(), 0);
    QCOMPARE(countLabel(), u"Всего пунктов: 0"_s);
    QVERIFY(mainWindow().attachmentFiles().isEmpty());
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 0 Общий размер: 0 Байт"_s);
    // The editor's document is cleared asynchronously, so the letter is polled instead of being
    // read once.
    QTRY_VERIFY_WITH_TIMEOUT(letterBody(false).trimmed().isEmpty(), documentTimeoutMs);
    // Reset changes the dialog only: nothing is applied or written by itself.
    QVERIFY(m_program->settings() == applied);
    // init() removed the file before the test, so one found here would have been written by Reset.
    QVERIFY(!QFile::exists(SettingsFile::defaultPath()));
}

void TestSettingsDialog::textsFitWithLargeFonts_data()
{
    QTest::addColumn<double>("scale");
    // The factor multiplies the point size of the desktop's usual font, whatever that is where the
    // test runs.
    QTest::newRow("1.5x") << 1.5;
    QTest::newRow("2x") << 2.0;
}

// With a large desktop font every caption is shown whole: each label, check
// box, group title and button gets at least the room its text needs, and the
// dialog can still be resized.
void TestSettingsDialog::textsFitWithLargeFonts()
{
    QFETCH(double, scale);
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSizeF(usual.pointSizeF() * scale);
    QApplication::setFont(large);
    // The font belongs to the whole application, so it is put back even when a check fails; later
    // rows would otherwise scale an already enlarged font.
    const auto restore = qScopeGuard([usual] { QApplication::setFont(usual); });

    // A dialog of its own is built after the font change, so its layout is computed with the large
    // font from the start. The objects it is given are declared before it and so outlive it.
    MailSettings settings;
    RecipientList list;
    list.append(u"a@b.ru"_s, true);
    FakePrompter prompter;
    FileDialogs dialogs;
    SettingsDialog dialog(settings, list, prompter, dialogs);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.minimumSize() != dialog.maximumSize());

    // Used twice, at the first size and after resizing, because a layout may fit at one and clip
    // at the other.
    const auto checkFits = [&dialog] {
        for (const QWidget *widget : dialog.findChildren<QWidget *>()) {
            // Widgets on other pages or hidden by the current choices have not been laid out, so
            // their sizes mean nothing.
            if (!widget->isVisible())
                continue;
            // Names the widget in the failure text; a label often has no object name, so its
            // caption is added.
            const QString what = widget->objectName() + u' ' + widget->property("text").toString();
            if (qobject_cast<const QLabel *>(widget) || qobject_cast<const QCheckBox *>(widget)
                || qobject_cast<const QPushButton *>(widget)) {
                // The size hint is the room the text needs in the current font; less than that in
                // either direction would cut it off.
                const QSize hint = widget->sizeHint();
                QVERIFY2(hint.width() <= widget->width() && hint.height() <= widget->height(),
                    qPrintable(u"%1: needs %2x%3, has %4x%5"_s.arg(what)
                                   .arg(hint.width())
                                   .arg(hint.height())
                                   .arg(widget->width())
                                   .arg(widget->height())));
            } else if (const auto *group = qobject_cast<const QGroupBox *>(widget)) {
                // A group box is judged by its title, measured in its own font, and by the minimum
                // width its contents ask for.
                const int titleWidth = group->fontMetrics().horizontalAdvance(group->title());
                QVERIFY2(titleWidth < group->width() && group->minimumSizeHint().width() <= group->width(),
                    qPrintable(group->title()));
            }
        }
    };
    checkFits();
    // QVERIFY2 inside the lambda returns from the lambda alone, so the test has to ask whether it
    // failed and stop by itself.
    if (QTest::currentTestFailed())
        return;

    const QSize before = dialog.size();
    dialog.resize(before + QSize(120, 80));
    // The window system may apply the new size later, so it is awaited before the texts are
    // measured again.
    QTRY_COMPARE(dialog.size(), before + QSize(120, 80));
    checkFits();
}

TARNWICK_GUI_TEST_MAIN(TestSettingsDialog)
#include "TestSettingsDialog.moc"
