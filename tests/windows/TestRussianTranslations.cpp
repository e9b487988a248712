// SPDX-License-Identifier: GPL-3.0-or-later
#include "RussianTranslations.h"
#include "WidgetPrompter.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// Qt's own texts are Russian whatever the desktop's locale: the test runs
// under the C locale (set in its CMake entry).
class TestRussianTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxButtons();
    void fileDialogButtons();
    void datesFollowTheRussianLocale();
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

QTEST_MAIN(TestRussianTranslations)
#include "TestRussianTranslations.moc"
