// SPDX-License-Identifier: GPL-3.0-or-later
// The Start and Stop commands and the close query on the real windows,
// against the test SMTP peer.
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "LabeledEdit.h"
#include "MessageBody.h"
#include "ProgramWindows.h"
#include "SettingsFile.h"
#include "SmtpTestPeer.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QListWidget>
#include <QProgressBar>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList SmtpLines { u"Connecting to 127.0.0.1."_s, u"Connected."_s, u"Disconnecting."_s,
    u"Disconnected."_s };

} // namespace

class TestTForm1Mailing : public QObject, private ProgramWindows
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void validation_data();
    void validation();
    void runOverTheList();
    void stopDuringARun();
    void closeDuringARun_data();
    void closeDuringARun();
    void errorsEndTheRunCleanly_data();
    void errorsEndTheRunCleanly();
    void bodyFollowsTheHtmlFlag_data();
    void bodyFollowsTheHtmlFlag();
    void bodyWithoutDocument();

private:
    QListWidget *report() const { return list("ListBox2"); }
    void setEntries(const QStringList &entries, const QList<int> &unchecked = {});
    // Calls action once the report receives this line.
    void onReportLine(const QString &line, std::function<void()> action);
    bool loadLetter(const QString &html);

    std::unique_ptr<SmtpTestPeer> m_peer;
    QStringList m_titles;
    QMetaObject::Connection m_reportHook;
};

void TestTForm1Mailing::initTestCase()
{
    QVERIFY(m_home.isValid());
    QFile::remove(SettingsFile::defaultPath());
    createForm1();
    createForm2();
    connect(m_form1.get(), &QWidget::windowTitleChanged, this, [this](const QString &t) { m_titles << t; });
    QVERIFY(showForm1AndWaitForDocument());
}

void TestTForm1Mailing::cleanupTestCase()
{
    destroyForm2();
    m_form1.reset();
}

void TestTForm1Mailing::init()
{
    m_prompter.clear();
    m_titles.clear();
    m_peer = std::make_unique<SmtpTestPeer>();
    SmtpTestPeer::Options options;
    options.refuseRecipients = { u"refused@example.com"_s };
    QVERIFY2(m_peer->start(options), qPrintable(m_peer->errorText()));

    edit("LabeledEdit1")->setText(u"author@example.com"_s);
    edit("LabeledEdit2")->setText(u"Отдел продаж"_s);
    edit("LabeledEdit3")->setText(u"127.0.0.1"_s);
    edit("LabeledEdit7")->setText(QString::number(m_peer->port()));
    edit("LabeledEdit8")->setText(u"6000"_s);
    edit("LabeledEdit6")->setText(u"Новости"_s);
    checkBox("CheckBox2")->setChecked(false);
    checkBox("CheckBox1")->setChecked(false);
    setEntries({ u"to@example.com"_s });
    QVERIFY(loadLetter(u"<p>Привет</p>"_s));
    if (!m_form1->isVisible())
        m_form1->show();
}

void TestTForm1Mailing::cleanup()
{
    disconnect(m_reportHook);
    m_peer.reset();
}

void TestTForm1Mailing::setEntries(const QStringList &entries, const QList<int> &unchecked)
{
    list("CheckListBox1")->clear();
    for (int i = 0; i < entries.size(); ++i)
        m_form2->addRecipient(entries.at(i), !unchecked.contains(i));
}

void TestTForm1Mailing::onReportLine(const QString &line, std::function<void()> action)
{
    disconnect(m_reportHook);
    m_reportHook = connect(report()->model(), &QAbstractItemModel::rowsInserted, this,
        [this, line, action](const QModelIndex &, int first, int) {
            if (report()->item(first)->text() == line) {
                disconnect(m_reportHook);
                action();
            }
        });
}

bool TestTForm1Mailing::loadLetter(const QString &html)
{
    QString error;
    const bool loaded = m_form1->editorDocument()->loadHtml(html, &error);
    if (!loaded)
        qWarning() << error;
    return loaded;
}

// Report lines with the time stamps of "> [...]" lines blanked: they carry
// the current time.
static QStringList withoutStamps(const QStringList &lines)
{
    QStringList result;
    for (QString line : lines) {
        if (line.startsWith(u"> ["_s)) {
            const qsizetype close = line.indexOf(u']');
            line = u"> []"_s + line.mid(close + 1);
        }
        result << line;
    }
    return result;
}

void TestTForm1Mailing::validation_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("unchecked");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QStringList>("messages");
    const QStringList one { u"to@example.com"_s };
    QTest::newRow("empty list") << QStringList() << QList<int>() << u"author@example.com"_s << false
                                << QString() << QString()
                                << QStringList { u"Сперва в настроках укажите получателей письма!"_s,
                                       u"Сперва в настройках пометьте получателей письма!"_s };
    QTest::newRow("none checked") << one << QList<int> { 0 } << u"author@example.com"_s << false << QString()
                                  << QString()
                                  << QStringList { u"Сперва в настройках пометьте получателей письма!"_s };
    QTest::newRow("bad author address")
        << one << QList<int>() << u"author"_s << false << QString() << QString()
        << QStringList { u"Сперва в настройках укажите Ваш почтовый адрес!"_s,
               u"Вы неправильно указали Ваш почтовый адрес!"_s };
    QTest::newRow("empty password") << one << QList<int>() << u"author@example.com"_s << true << QString()
                                    << u"x"_s << QStringList { u"Вы не ввели пароль!"_s };
    QTest::newRow("passwords differ in case")
        << one << QList<int>() << u"author@example.com"_s << true << u"Secret"_s << u"secret"_s
        << QStringList { u"Вы неправильно ввели пароль!"_s };
}

void TestTForm1Mailing::validation()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, unchecked);
    QFETCH(QString, author);
    QFETCH(bool, auth);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QStringList, messages);

    setEntries(entries, unchecked);
    edit("LabeledEdit1")->setText(author);
    checkBox("CheckBox1")->setChecked(auth);
    edit("LabeledEdit4")->setText(u"user"_s);
    edit("LabeledEdit5")->setText(password);
    edit("LabeledEdit10")->setText(again);
    const QStringList before = m_form1->reportLines();

    m_form1->startAction()->trigger();

    QCOMPARE(m_prompter.messages(), messages);
    QCOMPARE(m_form1->reportLines(), before);
    QVERIFY(m_peer->messages().isEmpty());
}

void TestTForm1Mailing::runOverTheList()
{
    setEntries({ u"first@example.com"_s, u"skipped@example.com"_s, u"not an address"_s,
                   u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });
    const QString title = m_form1->windowTitle();
    bool startEnabledDuringRun = true;
    bool barVisibleDuringRun = false;
    onReportLine(u"Connected."_s, [&] {
        startEnabledDuringRun = m_form1->startAction()->isEnabled();
        barVisibleDuringRun = m_form1->progressBar()->isVisible();
    });

    m_form1->startAction()->trigger();

    QVERIFY(!startEnabledDuringRun);
    QVERIFY(barVisibleDuringRun);
    QVERIFY(m_form1->startAction()->isEnabled());
    QVERIFY(!m_form1->progressBar()->isVisible());
    QCOMPARE(m_form1->windowTitle(), title);
    QCOMPARE(m_form1->statusText(), u" Готово"_s);
    QCOMPARE(m_titles.mid(0, 5),
        (QStringList {
            u"Отсылка 1/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s, u"Отсылка 6/4"_s }));

    const QStringList lines = withoutStamps(m_form1->reportLines());
    QStringList expected;
    expected << u"> [] Отправка на: first@example.com"_s << SmtpLines
             << u"> [] Отправка произведена успешно"_s << u">"_s;
    expected << u"> [] Отправка на: not an address"_s;
    expected << u"> [] Отправка на: ivan@example.com[Иван Петров]"_s << SmtpLines
             << u"> [] Отправка произведена успешно"_s << u">"_s;
    expected << u"> [] Отправка на: refused@example.com"_s << SmtpLines << lines.value(20)
             << u"> [] Отправка провалена"_s << u">"_s;
    expected << u"> [] Отправка на: last@example.com"_s << SmtpLines << u"> [] Отправка произведена успешно"_s
             << u">"_s;
    expected << u"> [] Успешно отправлено: 3/4"_s;
    QCOMPARE(lines, expected);
    QVERIFY2(lines.at(20).contains(u"550"_s), qPrintable(lines.at(20)));
    // The stamp is the system's short date and long time.
    const QString firstLine = m_form1->reportLines().first();
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    QVERIFY2(firstLine.startsWith(u"> [%1 "_s.arg(today)), qPrintable(firstLine));

    QList<bool> marks;
    for (int i = 0; i < m_form2->recipientCount(); ++i)
        marks << m_form2->isRecipientChecked(i);
    QCOMPARE(marks, (QList<bool> { true, false, true, true, false, true }));
    QCOMPARE(list("CheckListBox1")->currentRow(), 0);

    const auto received = m_peer->messages();
    QCOMPARE(received.size(), 3);
    QStringList to;
    for (const auto &message : received) {
        to << message.summary.value(u"to"_s).toString();
        QCOMPARE(message.summary.value(u"subject"_s).toString(), u"Новости"_s);
        QCOMPARE(message.summary.value(u"from"_s).toString(), u"Отдел продаж <author@example.com>"_s);
    }
    QCOMPARE(to,
        (QStringList { u"first@example.com"_s, u"Иван Петров <ivan@example.com>"_s, u"last@example.com"_s }));
}

void TestTForm1Mailing::stopDuringARun()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    onReportLine(u"Connected."_s, [this] { m_form1->stopAction()->trigger(); });
    m_form1->startAction()->trigger();
    QCOMPARE(m_peer->messages().size(), 1);
    const QStringList lines = withoutStamps(m_form1->reportLines());
    QCOMPARE(lines.mid(lines.size() - 3),
        (QStringList {
            u"> Отсылка писем прервана пользователем"_s, u">"_s, u"> [] Успешно отправлено: 1/3"_s }));
}

void TestTForm1Mailing::closeDuringARun_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestTForm1Mailing::closeDuringARun()
{
    QFETCH(bool, yes);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    m_prompter.queueYesNo(yes);
    bool visibleAfterAnswer = false;
    onReportLine(u"Connected."_s, [&] {
        m_form1->close();
        visibleAfterAnswer = m_form1->isVisible();
    });

    m_form1->startAction()->trigger();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().caption, u"Подтверждение"_s);
    QCOMPARE(m_prompter.shown().first().text, u"Идёт отсылка писем. Вы точно хотите выйти?"_s);
    // The window stays up until the run has written its summary.
    QVERIFY(visibleAfterAnswer);
    const QStringList lines = withoutStamps(m_form1->reportLines());
    if (yes) {
        QCOMPARE(m_peer->messages().size(), 1);
        QCOMPARE(lines.mid(lines.size() - 3),
            (QStringList {
                u"> Отсылка писем прервана пользователем"_s, u">"_s, u"> [] Успешно отправлено: 1/3"_s }));
        QVERIFY(!m_form1->isVisible());
    } else {
        QCOMPARE(m_peer->messages().size(), 3);
        QCOMPARE(lines.last(), u"> [] Успешно отправлено: 3/3"_s);
        QVERIFY(m_form1->isVisible());
        // Idle again: the window closes without a question.
        m_prompter.clear();
        QVERIFY(m_form1->close());
        QVERIFY(m_prompter.shown().isEmpty());
    }
}

void TestTForm1Mailing::errorsEndTheRunCleanly_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("port text") << u"25a"_s << u"Номер порта SMTP-сервера «25a» — не целое число."_s;
    QTest::newRow("unreachable server")
        << QString() << u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт "_s;
}

void TestTForm1Mailing::errorsEndTheRunCleanly()
{
    QFETCH(QString, port);
    QFETCH(QString, messageStart);
    if (port.isEmpty()) {
        // The port of a peer that has gone: the connection is refused.
        port = QString::number(m_peer->port());
        m_peer->stop();
    }
    edit("LabeledEdit7")->setText(port);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    const QString title = m_form1->windowTitle();

    m_form1->startAction()->trigger();

    QCOMPARE(m_prompter.messages().size(), 1);
    QVERIFY2(
        m_prompter.messages().first().startsWith(messageStart), qPrintable(m_prompter.messages().first()));
    QCOMPARE(withoutStamps(m_form1->reportLines()).last(), u"> [] Успешно отправлено: 0/2"_s);
    QCOMPARE(m_form1->statusText(), u" Готово"_s);
    QCOMPARE(m_form1->windowTitle(), title);
    QVERIFY(!m_form1->progressBar()->isVisible());
    QVERIFY(m_form1->startAction()->isEnabled());
    // No run is left active: closing asks nothing.
    m_prompter.clear();
    QVERIFY(m_form1->close());
    QVERIFY(m_prompter.shown().isEmpty());
}

void TestTForm1Mailing::bodyFollowsTheHtmlFlag_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("letter");
    QTest::newRow("text") << false << u"<p>Привет, <b>мир</b></p>"_s;
    QTest::newRow("html") << true << u"<p>Привет, <b>мир</b></p>"_s;
    QTest::newRow("empty text") << false << QString();
}

void TestTForm1Mailing::bodyFollowsTheHtmlFlag()
{
    QFETCH(bool, html);
    QFETCH(QString, letter);
    QVERIFY(loadLetter(letter));
    checkBox("CheckBox2")->setChecked(html);

    m_form1->startAction()->trigger();

    const auto received = m_peer->messages();
    QCOMPARE(received.size(), 1);
    const QJsonObject text = received.first().summary.value(u"parts"_s).toArray().first().toObject();
    QCOMPARE(text.value(u"content_type"_s).toString(), html ? u"text/html"_s : u"text/plain"_s);
    const QString body = text.value(u"text"_s).toString();
    if (letter.isEmpty()) {
        QVERIFY2(body.startsWith(u' ') && body.trimmed().isEmpty(), qPrintable(body));
    } else if (html) {
        QVERIFY2(body.contains(u"<head>"_s) && body.contains(u"<b>мир</b>"_s), qPrintable(body));
        QVERIFY2(!body.contains(u"<html"_s), qPrintable(body));
    } else {
        QCOMPARE(body.trimmed(), u"Привет, мир"_s);
    }
}

void TestTForm1Mailing::bodyWithoutDocument()
{
    QCOMPARE(GetBodyHtml(nullptr), u" "_s);
    QCOMPARE(GetBodyText(nullptr), u" "_s);
}

TARNWICK_GUI_TEST_MAIN(TestTForm1Mailing)
#include "TestTForm1Mailing.moc"
