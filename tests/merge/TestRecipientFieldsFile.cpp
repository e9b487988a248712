// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientFieldsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Fields = RecipientFieldsFile::Fields;

// Checks that recipients' extra fields survive a round trip through a JSON file. The data-driven
// case writes m_fields together with m_entries, then reads them back for a list that may differ by
// now; a field set returns only where the same text stands at the same position. Other cases read
// a path with no file and a file cut off in mid-object. All cases share one temporary directory,
// so init() clears the path before each case and each data row.
class TestRecipientFieldsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pathIsBesideTheSettings();
    void readsBackByPositionAndText_data();
    void readsBackByPositionAndText();
    void missingFileMeansNoFields();
    void damagedFileIsReported();

private:
    QTemporaryDir m_dir;
    QString m_path;
    const QStringList m_entries { u"ivan@example.ru[Иван]"_s, u"petr@example.ru"_s, u"olga@example.ru"_s };
    // Runs parallel to m_entries, so the empty set in the middle keeps petr's place. The note's
    // line break, tab and quotes must be escaped in JSON and come back unchanged.
    const QList<Fields> m_fields {
        { { u"Город"_s, u"Москва"_s }, { u"Заметка"_s, u"строка 1\r\n\tстрока \"2\""_s } },
        {},
        { { u"Город"_s, u"Тверь"_s } },
    };
};

void TestRecipientFieldsFile::init()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(u"tarnwick-fields.json"_s);
    QFile::remove(m_path);
}

void TestRecipientFieldsFile::pathIsBesideTheSettings()
{
    // The file goes into a folder named after the settings file without its suffix: tarnwick.ini
    // gives tarnwick/.
    QCOMPARE(RecipientFieldsFile::pathFor(u"/home/u/.config/tarnwick.ini"_s),
        u"/home/u/.config/tarnwick/tarnwick-fields.json"_s);
}

void TestRecipientFieldsFile::readsBackByPositionAndText_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<Fields>>("expected");
    QTest::newRow("same list") << m_entries << m_fields;
    QTest::newRow("edited entry loses its fields") << QStringList { m_entries[0], m_entries[1],
        u"olga@example.ru[Ольга]"_s } << QList<Fields> { m_fields[0], {}, {} };
    // Both addresses were written, but olga now stands where ivan was and ivan where petr was, so
    // neither position matches.
    QTest::newRow("shifted list matches nothing")
        << QStringList { m_entries[2], m_entries[0] } << QList<Fields> { {}, {} };
    QTest::newRow("longer list") << m_entries + QStringList { u"new@example.ru"_s }
                                 << m_fields + QList<Fields> { {} };
}

void TestRecipientFieldsFile::readsBackByPositionAndText()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<Fields>, expected);
    QString error;
    QVERIFY2(RecipientFieldsFile::write(m_path, m_entries, m_fields, &error), qPrintable(error));
    const QFileDevice::Permissions permissions = QFile::permissions(m_path);
    QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));

    QList<Fields> read;
    QVERIFY2(RecipientFieldsFile::read(m_path, entries, &read, &error), qPrintable(error));
    QCOMPARE(read, expected);
}

void TestRecipientFieldsFile::missingFileMeansNoFields()
{
    QList<Fields> read;
    QString error;
    QVERIFY(RecipientFieldsFile::read(m_path, m_entries, &read, &error));
    // A missing file counts as success, and the result still has one empty set per entry, so
    // callers can index it by row.
    QCOMPARE(read, QList<Fields>(m_entries.size()));
}

void TestRecipientFieldsFile::damagedFileIsReported()
{
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"format\":1,\"entries\":[{\"entry\":");
    file.close();

    QList<Fields> read;
    QString error;
    QVERIFY(!RecipientFieldsFile::read(m_path, m_entries, &read, &error));
    QVERIFY2(error.contains(m_path), qPrintable(error));
    // Even on failure the result is sized to the entries, here three empty sets.
    QCOMPARE(read, QList<Fields>(m_entries.size()));
}

QTEST_GUILESS_MAIN(TestRecipientFieldsFile)
#include "TestRecipientFieldsFile.moc"
