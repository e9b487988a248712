// SPDX-License-Identifier: GPL-3.0-or-later
#include "PersonalAttachment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Checks how an attachment named per recipient is looked up in a folder on disk. initTestCase
// builds a single folder tree of real files, links and a pipe; the lookup tests that follow only
// read it, so it must be complete before they run. One table puts its value into a pattern that is
// nothing but a field and compares the problem, path and reason that come back. Further tests
// cover a pattern with fixed text around the field and the splitting of a full path into folder
// and pattern. The macro lets the enum travel through the QVariant-based test tables.
Q_DECLARE_METATYPE(PersonalAttachment::Problem)

// A recipient's own file: the table's value names one file right inside the
// chosen folder, never another place.
class TestPersonalAttachment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableValueIsOnlyAFileName_data();
    void tableValueIsOnlyAFileName();
    void patternIsFilledPerRecipient();
    void commandLineSplitsFolderFromPattern_data();
    void commandLineSplitsFolderFromPattern();

private:
    QTemporaryDir m_root;
    // Lies inside m_root, so whatever sits beside it counts as outside the folder and still goes
    // away with the temporary directory.
    QString m_folder;
};

// Runs once before the other tests; a failure here keeps them from running against a half-built
// tree.
void TestPersonalAttachment::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_folder = m_root.filePath(u"счета"_s);
    // Creates the chosen folder and its subfolder in one call, as mkpath makes the missing parents
    // too.
    QVERIFY(QDir().mkpath(m_folder + u"/папка"_s));
    const auto write = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4\n") > 0;
    };
    QVERIFY(write(m_folder + u"/Счёт 1042.pdf"_s));
    // Placed one level above the folder, so "../secret.txt" names a file that does exist: a
    // refusal of it cannot come from a failed search.
    QVERIFY(write(m_root.filePath(u"secret.txt"_s)));
    const QByteArray folder = QFile::encodeName(m_folder);
    QCOMPARE(::symlink("/etc/passwd", (folder + "/passwd").constData()), 0);
    // A relative target is read from the folder that holds the link, so this one leads to
    // secret.txt in m_root.
    QCOMPARE(::symlink("../secret.txt", (folder + "/secret").constData()), 0);
    QCOMPARE(
        ::symlink(QFile::encodeName(u"Счёт 1042.pdf"_s).constData(), (folder + "/копия.pdf").constData()), 0);
    // symlink does not look at its target, so the call succeeds though nowhere.pdf does not exist.
    QCOMPARE(::symlink("nowhere.pdf", (folder + "/dangling.pdf").constData()), 0);
    QCOMPARE(::symlink("папка", (folder + "/link-to-folder").constData()), 0);
    // Opening a pipe for reading normally waits for a writer, so its type has to be found out
    // without such an open.
    QCOMPARE(::mkfifo((folder + "/pipe").constData(), 0600), 0);
}

void TestPersonalAttachment::tableValueIsOnlyAFileName_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<PersonalAttachment::Problem>("problem");
    using P = PersonalAttachment::Problem;
    QTest::newRow("a file in the folder") << u"Счёт 1042.pdf"_s << P::None;
    QTest::newRow("a link to a file in the folder") << u"копия.pdf"_s << P::None;
    QTest::newRow("up and out") << u"../secret.txt"_s << P::BadName;
    QTest::newRow("absolute path") << u"/etc/passwd"_s << P::BadName;
    QTest::newRow("into a subfolder") << u"папка/x.pdf"_s << P::BadName;
    QTest::newRow("backslash") << u"..\\secret.txt"_s << P::BadName;
    QTest::newRow("dot dot") << u".."_s << P::BadName;
    QTest::newRow("dot") << u"."_s << P::BadName;
    QTest::newRow("empty") << QString() << P::BadName;
    QTest::newRow("spaces only") << u"   "_s << P::BadName;
    QTest::newRow("line break") << u"Счёт\n1042.pdf"_s << P::BadName;
    // The literal keeps its full length of 15 characters, with NUL as the 14th. A system call
    // would stop at the NUL and find the existing "Счёт 1042.pdf", so the name must be refused
    // before it gets that far.
    QTest::newRow("NUL") << u"Счёт 1042.pdf\0x"_s << P::BadName;
    // 300 letters of two bytes each make 600 bytes in UTF-8, over the usual limit of 255 bytes for
    // one file name.
    QTest::newRow("too long") << QString(300, u'я') << P::BadName;
    // Nothing is wrong with the name itself, so only following the link shows that it leaves the
    // folder.
    QTest::newRow("link out of the folder") << u"passwd"_s << P::Outside;
    QTest::newRow("relative link out") << u"secret"_s << P::Outside;
    QTest::newRow("a folder") << u"папка"_s << P::NotAFile;
    // The target is inside the folder, so the answer is about the kind of thing found and not
    // about its place.
    QTest::newRow("a link to a folder") << u"link-to-folder"_s << P::NotAFile;
    QTest::newRow("a fifo") << u"pipe"_s << P::NotAFile;
    QTest::newRow("missing") << u"Счёт 9999.pdf"_s << P::Missing;
    // The link is there but its target is not, which counts as a missing file and not as one
    // outside the folder.
    QTest::newRow("dangling link") << u"dangling.pdf"_s << P::Missing;
}

void TestPersonalAttachment::tableValueIsOnlyAFileName()
{
    QFETCH(QString, value);
    QFETCH(PersonalAttachment::Problem, problem);
    QString error;
    // The pattern is the field alone, so the filled-in name is exactly the table's value, with
    // nothing added before or after it.
    const PersonalAttachment attachment(m_folder, u"{{Файл}}"_s, &error);
    // Validity is settled before any recipient is known; a bad value shows up only in the result
    // of resolve.
    QVERIFY2(attachment.isValid(), qPrintable(error));
    MergeFields fields;
    fields.address = u"ivan@example.ru"_s;
    fields.columns.insert(u"Файл"_s, value);

    const PersonalAttachment::File file = attachment.resolve(fields);
    QCOMPARE(file.problem, problem);
    if (problem == PersonalAttachment::Problem::None) {
        QVERIFY(file.reason.isEmpty());
        // For the link row the name stays "копия.pdf", as the recipient's table gave it, while the
        // path below is that of the link's target.
        QCOMPARE(file.name, value);
        // Whatever the name, the file read is the one inside the folder.
        QCOMPARE(file.path, QFileInfo(m_folder + u"/Счёт 1042.pdf"_s).canonicalFilePath());
    } else {
        // A refused name leaves no path behind, so a caller cannot attach it by overlooking the
        // problem.
        QVERIFY(file.path.isEmpty());
        QVERIFY(!file.reason.isEmpty());
        // One line, so a value cannot forge lines of the report.
        QVERIFY2(!file.reason.contains(u'\n') && !file.reason.contains(QChar(0)), qPrintable(file.reason));
    }
}

void TestPersonalAttachment::patternIsFilledPerRecipient()
{
    const PersonalAttachment attachment(m_folder, u"Счёт {{Номер}}.pdf"_s);
    QVERIFY(attachment.isValid());
    MergeFields ivan;
    ivan.columns.insert(u"Номер"_s, u"1042"_s);
    MergeFields olga;
    olga.columns.insert(u"Номер"_s, u"1043"_s);
    // One attachment object serves all recipients: each resolve depends on the fields passed in,
    // and an earlier recipient leaves no trace in the next answer.
    QCOMPARE(attachment.resolve(ivan).problem, PersonalAttachment::Problem::None);
    QCOMPARE(attachment.resolve(ivan).name, u"Счёт 1042.pdf"_s);
    const PersonalAttachment::File missing = attachment.resolve(olga);
    QCOMPARE(missing.problem, PersonalAttachment::Problem::Missing);
    // The reason must show the name after filling in, so that the reader learns which file to look
    // for.
    QVERIFY2(missing.reason.contains(u"Счёт 1043.pdf"_s), qPrintable(missing.reason));
    // No value: the name is "Счёт .pdf", which is not there.
    QCOMPARE(attachment.resolve(MergeFields()).problem, PersonalAttachment::Problem::Missing);
}

void TestPersonalAttachment::commandLineSplitsFolderFromPattern_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("folder and pattern")
        << u"/srv/счета/Счёт {{Номер}}.pdf"_s << u"/srv/счета"_s << u"Счёт {{Номер}}.pdf"_s;
    // The last slash stands inside the braces. Cutting there would give the folder
    // "/srv/a/{{Файл|нет", so the split has to pass over slashes within a field.
    QTest::newRow("slash inside a field's default")
        << u"/srv/a/{{Файл|нет/файла}}"_s << u"/srv/a"_s << u"{{Файл|нет/файла}}"_s;
    // The only slash is the folder itself and must be kept; cutting just before it would leave an
    // empty folder.
    QTest::newRow("root") << u"/{{Файл}}"_s << u"/"_s << u"{{Файл}}"_s;
}

void TestPersonalAttachment::commandLineSplitsFolderFromPattern()
{
    QFETCH(QString, given);
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    const PersonalAttachment attachment = PersonalAttachment::fromPath(given);
    // The test creates none of the /srv folders, so validity here must not depend on the folder
    // being on disk.
    QVERIFY(attachment.isValid());
    QCOMPARE(attachment.folder(), folder);
    QCOMPARE(attachment.pattern(), pattern);
}

QTEST_GUILESS_MAIN(TestPersonalAttachment)
#include "TestPersonalAttachment.moc"
