// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTestMain.h"
#include "Prompter.h"
#include "RussianFileList.h"
#include "RussianTranslations.h"
#include "WidgetPrompter.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWebEngineView>

// Qt's own texts, sizes and dates are Russian whatever the desktop's locale:
// the test runs under the C locale and under C.UTF-8, as a fresh desktop
// session has it (set in its CMake entries), and starts as the program does.
class TestRussianTranslations : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the private slots in the order they are declared, with initTestCase() first. A
    // slot whose name ends in _data fills the table for the test of the same name, which then runs
    // once per row.
    void initTestCase();
    void messageBoxButtons();
    void fileDialogButtons();
    void datesFollowTheRussianLocale();
    void sizeTexts_data();
    void sizeTexts();
    void editorContextMenu_data();
    void editorContextMenu();
    void programsFileDialog_data();
    void programsFileDialog();
};

void TestRussianTranslations::initTestCase()
{
    // main() has created the application by now, so qApp is valid. A failure here makes QtTest
    // skip the tests that follow, so a missing catalogue is reported once and not as a string of
    // wrong texts.
    QVERIFY2(RussianTranslations::install(*qApp), "qtbase_ru.qm (qt6-translations-l10n) is missing");
}

void TestRussianTranslations::messageBoxButtons()
{
    // The box is not shown: its standard buttons exist and have their texts as soon as it is
    // constructed.
    QMessageBox box(QMessageBox::Question, WidgetPrompter::boxTitle(), u"?"_qs,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // An '&' in a button text marks the shortcut letter. It is removed from the copy that text()
    // returns, so the comparison does not depend on which letter the translation picked.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), u"Да"_qs);
    QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), u"Нет"_qs);
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), u"Отмена"_qs);
}

void TestRussianTranslations::fileDialogButtons()
{
    QFileDialog dialog;
    // Qt's own dialog is built from child widgets that findChild() can reach; a native one has
    // none to look into.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(u'&'), u"Отмена"_qs);
    auto *lookIn = dialog.findChild<QWidget *>(u"lookInLabel"_qs);
    QVERIFY(lookIn);
    const QString caption = lookIn->property("text").toString();
    // The exact Russian wording belongs to Qt's catalogue, so the caption just has to exist and
    // differ from the English one.
    QVERIFY2(!caption.isEmpty() && caption != u"Look in:"_qs, qPrintable(caption));
}

void TestRussianTranslations::datesFollowTheRussianLocale()
{
    // QLocale() without arguments is the default locale of the process, so this checks the state
    // the start of the program leaves behind, not a locale chosen here.
    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCOMPARE(QLocale().toString(QDate(2026, 12, 15), QLocale::ShortFormat), u"15.12.2026"_qs);
}

void TestRussianTranslations::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    // The rows cover the Russian plural forms: 1 takes "байт", 2 and 22 take "байта", while 12
    // takes "байт" although it ends in 2.
    QTest::newRow("0") << qint64(0) << u"0 байт"_qs;
    QTest::newRow("1") << qint64(1) << u"1 байт"_qs;
    QTest::newRow("2") << qint64(2) << u"2 байта"_qs;
    QTest::newRow("12") << qint64(12) << u"12 байт"_qs;
    QTest::newRow("22") << qint64(22) << u"22 байта"_qs;
    QTest::newRow("57") << qint64(57) << u"57 байт"_qs;
    QTest::newRow("1023") << qint64(1023) << u"1023 байта"_qs;
    // Units change at 1024, and the results keep three significant digits: 5420 / 1024 = 5.293
    // gives "5,29", 12.3 MB gives "12,3" and 512 GB has no decimals.
    QTest::newRow("1024") << qint64(1024) << u"1,00 КБ"_qs;
    QTest::newRow("5420") << qint64(5420) << u"5,29 КБ"_qs;
    QTest::newRow("12.3 MB") << qint64(12.3 * 1024 * 1024) << u"12,3 МБ"_qs;
    // The first factor is qint64, so the product 549755813888 is computed in 64 bits; as int it
    // would overflow.
    QTest::newRow("512 GB") << qint64(512) * 1024 * 1024 * 1024 << u"512 ГБ"_qs;
}

void TestRussianTranslations::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(RussianFileList::sizeText(bytes), shown);
}

void TestRussianTranslations::editorContextMenu_data()
{
    // The action travels through the table as int and is cast back to WebAction in
    // editorContextMenu().
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("english");
    QTest::newRow("undo") << int(QWebEnginePage::Undo) << u"Undo"_qs;
    QTest::newRow("redo") << int(QWebEnginePage::Redo) << u"Redo"_qs;
    QTest::newRow("cut") << int(QWebEnginePage::Cut) << u"Cut"_qs;
    QTest::newRow("copy") << int(QWebEnginePage::Copy) << u"Copy"_qs;
    QTest::newRow("paste") << int(QWebEnginePage::Paste) << u"Paste"_qs;
    QTest::newRow("paste and match style")
        << int(QWebEnginePage::PasteAndMatchStyle) << u"Paste and match style"_qs;
    QTest::newRow("select all") << int(QWebEnginePage::SelectAll) << u"Select all"_qs;
}

// The letter editor's context menu is built from the web page's actions.
void TestRussianTranslations::editorContextMenu()
{
    QFETCH(int, action);
    QFETCH(QString, english);
    QWebEngineView view;
    const QString text = view.pageAction(QWebEnginePage::WebAction(action))->text().remove(u'&');
    QVERIFY2(!text.isEmpty() && text != english, qPrintable(text));
    // The anchors make the pattern cover the whole text, so one Latin letter fails it. Ё and ё are
    // listed because they lie outside the ranges А-Я and а-я.
    QVERIFY2(text.contains(QRegularExpression(u"^[А-Яа-яЁё ]+$"_qs)), qPrintable(text));
}

void TestRussianTranslations::programsFileDialog_data()
{
    QTest::addColumn<QString>("name");
    // Column numbers follow QFileSystemModel: 0 name, 1 size, 2 type, 3 date modified.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    QTest::newRow("size in bytes") << u"письмо.txt"_qs << 1 << u"57 байт"_qs;
    QTest::newRow("size of one byte") << u"README"_qs << 1 << u"1 байт"_qs;
    QTest::newRow("size in KB") << u"список.csv"_qs << 1 << u"5,29 КБ"_qs;
    QTest::newRow("file type") << u"список.csv"_qs << 2 << u"Файл CSV"_qs;
    QTest::newRow("no suffix") << u"README"_qs << 2 << u"Файл"_qs;
    QTest::newRow("folder type") << u"Папка писем"_qs << 2 << u"Папка"_qs;
    // A folder has no size to show; a null QString compares equal to the empty text.
    QTest::newRow("folder size") << u"Папка писем"_qs << 1 << QString();
    QTest::newRow("date") << u"письмо.txt"_qs << 3 << u"17.12.2025 08:12"_qs;
}

// The open dialog as the program sets it up: Qt's own dialog, its list in
// Russian, the columns as wide as what they show.
void TestRussianTranslations::programsFileDialog()
{
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(QString, shown);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(u"Папка писем"_qs));
    const std::pair<QString, int> files[]
        = { { u"письмо.txt"_qs, 57 }, { u"список.csv"_qs, 5420 }, { u"README"_qs, 1 } };
    for (const auto &[fileName, size] : files) {
        QFile file(folder.filePath(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // The bytes must reach the file before its time is set. Left in the buffer, they would be
        // written on closing and renew the modification time.
        file.flush();
        QVERIFY(file.setFileTime(
            QDateTime(QDate(2025, 12, 17), QTime(8, 12)), QFileDevice::FileModificationTime));
    }

    QFileDialog dialog;
    FileDialogState state;
    state.filter = u"Все файлы (*.*)|*.*"_qs;
    // The folder is given through this file name alone, so the list has to open there for find()
    // below to see the entries.
    state.fileName = folder.filePath(u"письмо.txt"_qs);
    WidgetPrompter::prepare(dialog, state, false, QString());
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *details = dialog.findChild<QTreeView *>(u"treeView"_qs);
    QVERIFY(details);
    QAbstractItemModel *list = details->model();
    auto *shownBy = qobject_cast<RussianFileList *>(details->itemDelegate());
    QVERIFY(shownBy);
    // The file system model fills its rows in the background, so the search starts anew on each
    // call and returns an invalid index until the name has arrived.
    const auto find = [&] {
        for (int row = 0; row < list->rowCount(details->rootIndex()); ++row) {
            const QModelIndex index = list->index(row, 0, details->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        return QModelIndex();
    };
    QModelIndex entry;
    QTRY_VERIFY_WITH_TIMEOUT((entry = find()).isValid(), 10000);
    // Size, type and date may come later than the name, so the text is polled too. It is asked
    // from the delegate, since that is what the view paints.
    QTRY_COMPARE_WITH_TIMEOUT(shownBy->text(entry.siblingAtColumn(column)), shown, 10000);
    // For the notes: the dialog as the user sees it.
    const QString pictures = qEnvironmentVariable("TARNWICK_SCREENSHOTS");
    // One row is enough for the picture, as the dialog looks the same in the others.
    if (!pictures.isEmpty() && QTest::currentDataTag() == QByteArrayView("date")) {
        QCoreApplication::processEvents();
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(dialog.grab().save(QDir(pictures).filePath(u"file-dialog.png"_qs)));
    }
    // The column is wide enough for what it shows.
    QCoreApplication::processEvents();
    // sizeHintForColumn() is public in QAbstractItemView but protected in QTreeView, hence the
    // cast to the base class.
    const int needs = static_cast<QAbstractItemView *>(details)->sizeHintForColumn(column);
    QVERIFY2(details->header()->sectionSize(column) >= needs,
        qPrintable(u"%1 < %2"_qs.arg(details->header()->sectionSize(column)).arg(needs)));
}

int main(int argc, char *argv[])
{
    // The environment and the locale are set before QApplication is constructed, so that the
    // application starts with them in place.
    prepareGuiTestEnvironment();
    RussianTranslations::useRussianSystemLocale();
    QApplication app(argc, argv);
    TestRussianTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestRussianTranslations.moc"
