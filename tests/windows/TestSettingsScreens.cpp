// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePrompter.h"
#include "FileDialogs.h"
#include "MailSettings.h"
#include "RecipientList.h"
#include "SettingsDialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;

// The settings dialog at its default size on a small screen: every page's
// controls lie on the screen with the room they need, and the sign-in method
// leaves no empty room behind when switched. The screen's size comes from the
// offscreen platform's configuration file (see the test's CMake entry). With
// TARNWICK_SCREENSHOTS set, each page is saved there as a picture.
class TestSettingsScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyControlOnTheScreen_data();
    void everyControlOnTheScreen();
    void switchingTheSignInLeavesNoRoom();

private:
    // The room a desktop leaves a dialog: a panel at the screen's edge and
    // the window's title bar.
    static constexpr int PanelHeight = 40;
    static constexpr int TitleBarHeight = 32;

    static MailSettings signInSettings(const QString &provider);
    // What the user reads or works: captions, fields, buttons, lists and
    // groups, not the parts Qt builds them from.
    static bool isControl(const QWidget *widget);
};

bool TestSettingsScreens::isControl(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (qobject_cast<const QAbstractSpinBox *>(parent) || qobject_cast<const QComboBox *>(parent))
        return false;
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QGroupBox *>(widget)
        || qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QTabBar *>(widget);
}

void TestSettingsScreens::initTestCase()
{
    // The size the platform was configured with, as the test's CMake entry
    // names it: a test on Qt's default screen would prove nothing.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString shown = u"%1x%2"_s.arg(screen.width()).arg(screen.height());
    QCOMPARE(shown, qEnvironmentVariable("TARNWICK_TEST_SCREEN", u"1366x768"_s));
}

MailSettings TestSettingsScreens::signInSettings(const QString &provider)
{
    MailSettings settings;
    settings.useAuthentication = true;
    settings.login = u"ivan.petrov@example.ru"_s;
    settings.useOAuth = !provider.isEmpty();
    settings.oauthProvider = provider;
    return settings;
}

void TestSettingsScreens::everyControlOnTheScreen_data()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("password") << QString();
    QTest::newRow("oauth-google") << u"google"_s;
    QTest::newRow("oauth-mailru") << u"mailru"_s;
    QTest::newRow("oauth-custom") << u"custom"_s;
}

void TestSettingsScreens::everyControlOnTheScreen()
{
    QFETCH(QString, provider);
    RecipientList list;
    for (int i = 0; i < 40; ++i)
        list.append(u"получатель%1@example.ru"_s.arg(i), i % 3 != 0);
    FakePrompter prompter;
    FileDialogs dialogs;
    SettingsDialog dialog(signInSettings(provider), list, prompter, dialogs);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QRect screen = dialog.screen()->availableGeometry().adjusted(0, 0, 0, -PanelHeight);
    QVERIFY2(dialog.height() + TitleBarHeight <= screen.height() && dialog.width() <= screen.width(),
        qPrintable(u"the dialog is %1x%2"_s.arg(dialog.width()).arg(dialog.height())));
    // Where a window manager would put it: the screen's top left corner.
    dialog.move(screen.topLeft() + QPoint(0, TitleBarHeight));
    const QRect onScreen = screen;

    auto *pages = dialog.findChild<QTabWidget *>(u"settingsPages"_s);
    QVERIFY(pages);
    const QString folder = qEnvironmentVariable("TARNWICK_SCREENSHOTS");
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QCoreApplication::processEvents();
        int checked = 0;
        for (const QWidget *widget : dialog.findChildren<QWidget *>()) {
            if (!widget->isVisible() || !isControl(widget))
                continue;
            const QString what = QString::fromLatin1(widget->metaObject()->className()) + u' '
                + widget->objectName() + u' ' + widget->property("text").toString()
                + widget->property("title").toString();
            const QRect global(widget->mapToGlobal(QPoint()), widget->size());
            QVERIFY2(onScreen.contains(global),
                qPrintable(u"%1 on page %2 lies outside the screen"_s.arg(what).arg(page)));
            const QSize needs = widget->minimumSizeHint();
            if (needs.isValid()) {
                QVERIFY2(widget->width() >= needs.width() && widget->height() >= needs.height(),
                    qPrintable(u"%1 on page %2: needs %3x%4, has %5x%6"_s.arg(what)
                                   .arg(page)
                                   .arg(needs.width())
                                   .arg(needs.height())
                                   .arg(widget->width())
                                   .arg(widget->height())));
            }
            ++checked;
        }
        QVERIFY(checked > 5);
        if (!folder.isEmpty()) {
            const QSize size = dialog.screen()->size();
            const QString name = u"settings-%1x%2-%3-%4.png"_s.arg(size.width())
                                     .arg(size.height())
                                     .arg(QString::fromLatin1(QTest::currentDataTag()))
                                     .arg(page + 1);
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(dialog.grab().save(QDir(folder).filePath(name)));
        }
    }
    // The dialog's own buttons are on every page.
    for (const char *name : { "resetButton", "applyButton" })
        QVERIFY(dialog.findChild<QWidget *>(QLatin1String(name))->isVisible());
}

// Choosing «Другой» shows more fields; going back to «Пароль» gives their
// room back instead of leaving a gap.
void TestSettingsScreens::switchingTheSignInLeavesNoRoom()
{
    RecipientList list;
    FakePrompter prompter;
    FileDialogs dialogs;
    SettingsDialog dialog(signInSettings(QString()), list, prompter, dialogs);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize before = dialog.size();
    auto *authentication = dialog.findChild<QGroupBox *>(u"useAuthentication"_s);
    QVERIFY(authentication);
    const int authenticationHeight = authentication->height();

    auto *method = dialog.findChild<QComboBox *>(u"authMethod"_s);
    method->setCurrentIndex(1);
    auto *providers = dialog.findChild<QComboBox *>(u"oauthProvider"_s);
    providers->setCurrentIndex(providers->findData(u"custom"_s));
    emit providers->activated(providers->currentIndex());
    QTRY_VERIFY(authentication->height() > authenticationHeight);

    method->setCurrentIndex(0);
    QTRY_COMPARE(dialog.size(), before);
    QTRY_COMPARE(authentication->height(), authenticationHeight);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSettingsScreens test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestSettingsScreens.moc"
