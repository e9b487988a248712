// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientList.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The one recipient model: its check marks, the count of checked entries the
// run asks for at every entry, and the fields of imported rows.
class TestRecipientList : public QObject
{
    Q_OBJECT

private slots:
    void checkedCountFollowsEveryChange();
    void checkMarksThroughTheModelRoles();
    void importedEntriesKeepTheirFields();
};

void TestRecipientList::checkedCountFollowsEveryChange()
{
    RecipientList list;
    // Attached before the first change, so it checks the model's signals and indexes through every
    // step below and reports a violation as a test failure.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Counts the marks row by row, as an independent check on the total that checkedCount()
    // reports.
    const auto counted = [&list] {
        int checked = 0;
        for (int row = 0; row < list.count(); ++row)
            checked += list.isChecked(row) ? 1 : 0;
        return checked;
    };

    list.setEntries({ u"a@b.ru"_s, u"c@d.ru"_s, u"e@f.ru"_s });
    QCOMPARE(list.checkedCount(), 0);
    list.append(u"g@h.ru[Иван]"_s, true);
    list.setChecked(0, true);
    list.setChecked(0, true); // twice: still one
    QCOMPARE(list.checkedCount(), 2);
    // Row 3 is the appended, checked entry, so removing it must lower the count from 2 to 1.
    list.remove(3);
    QCOMPARE(list.checkedCount(), counted());
    list.setAllChecked(true);
    QCOMPARE(list.checkedCount(), 3);
    list.setChecked(1, false);
    // Three were checked; unchecking row 1 leaves two, and removing the checked row 2 leaves only
    // row 0.
    list.remove(2);
    QCOMPARE(list.checkedCount(), counted());
    QCOMPARE(list.checkedCount(), 1);
    list.setChecked(7, true); // no such row: nothing happens
    list.clear();
    QCOMPARE(list.checkedCount(), 0);
    QCOMPARE(list.count(), 0);
}

void TestRecipientList::checkMarksThroughTheModelRoles()
{
    RecipientList list;
    list.setEntries({ u"a@b.ru"_s });
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    const QModelIndex first = list.index(0);
    QVERIFY(list.flags(first) & Qt::ItemIsUserCheckable);
    // Setting the mark through the role must reach the same state as setChecked(): the count
    // follows, and views hear of it by exactly one dataChanged.
    QVERIFY(list.setData(first, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(list.data(first, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    QCOMPARE(list.checkedCount(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(list.data(first).toString(), u"a@b.ru"_s);
}

void TestRecipientList::importedEntriesKeepTheirFields()
{
    RecipientList list;
    const RecipientList::Fields ivan { { u"Имя"_s, u"Иван"_s }, { u"Город"_s, u"Тверь"_s } };
    // Imported rows start out checked, unlike those from setEntries(). The second list gives the
    // fields for the entry at the same index.
    list.setImported({ u"ivan@example.ru[Иван]"_s, u"olga@example.ru"_s }, { ivan, {} });
    QCOMPARE(list.checkedCount(), 2);
    QCOMPARE(list.fields(0), ivan);
    QCOMPARE(list.fields(1), RecipientList::Fields());
    // A row past the end gives empty fields instead of failing.
    QCOMPARE(list.fields(2), RecipientList::Fields());
    list.append(u"new@example.ru"_s);
    // An appended entry gets an empty set of its own, which keeps allFields() as long as the list.
    QCOMPARE(list.allFields().size(), 3);
    // Setting entries drops all fields, even when the texts are the same as before.
    list.setEntries(list.entries());
    QCOMPARE(list.fields(0), RecipientList::Fields());
}

QTEST_GUILESS_MAIN(TestRecipientList)
#include "TestRecipientList.moc"
