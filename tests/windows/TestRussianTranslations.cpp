// SPDX-License-Identifier: GPL-3.0-or-later
#include "RussianTranslations.h"
#include "WidgetPrompter.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Qt's own texts, sizes and dates are Russian whatever the desktop's locale:
// the test runs under the C locale (set in its CMake entry) and starts as
// the program does.
class TestRussianTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxButtons();
    void fileDialogButtons();
    void datesFollowTheRussianLocale();
    void fileDialogShowsRussianSizesAndDates();
};

void TestRussianTranslations::initTestCase()
{
    QVERIFY2(RussianTranslations::install(*qApp), "qtbase_ru.qm (qt6-translations-l10n) is missing");
}

void TestRussianTranslations::messageBoxButtons()
{
    QMessageBox box(QMessageBox::Question, WidgetPrompter::boxTitle(), u"?"_qs,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), u"Да"_qs);
    QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), u"Нет"_qs);
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), u"Отмена"_qs);
}

void TestRussianTranslations::fileDialogButtons()
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(u'&'), u"Отмена"_qs);
    auto *lookIn = dialog.findChild<QWidget *>(u"lookInLabel"_qs);
    QVERIFY(lookIn);
    const QString caption = lookIn->property("text").toString();
    QVERIFY2(!caption.isEmpty() && caption != u"Look in:"_qs, qPrintable(caption));
}

void TestRussianTranslations::datesFollowTheRussianLocale()
{
    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCOMPARE(QLocale().toString(QDate(2026, 12, 15), QLocale::ShortFormat), u"15.12.2026"_qs);
}

// The file dialog's list formats with the system locale, not the default one.
void TestRussianTranslations::fileDialogShowsRussianSizesAndDates()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(u"письмо.txt"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(84, 'x'));
    file.flush();
    QVERIFY(
        file.setFileTime(QDateTime(QDate(2025, 12, 15), QTime(8, 12)), QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(folder.path());
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    QModelIndex index;
    QTRY_VERIFY_WITH_TIMEOUT((index = model->index(file.fileName())).isValid(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(model->data(index.siblingAtColumn(1)).toString(),
        QLocale(QLocale::Russian).formattedDataSize(84), 10000);
    QVERIFY(!model->data(index.siblingAtColumn(1)).toString().contains(u"bytes"_qs));
    const QString modified = model->data(index.siblingAtColumn(3)).toString();
    QVERIFY2(modified.startsWith(u"15.12.2025"_qs), qPrintable(modified));
}

int main(int argc, char *argv[])
{
    RussianTranslations::useRussianSystemLocale();
    QApplication app(argc, argv);
    TestRussianTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestRussianTranslations.moc"
