// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDelivery.h"
#include "RunFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Drives a whole MailingRun against a fake host and a fake delivery. A test sets the host's fields
// and the delivery's scripts, calls startRun(), and then compares the report, titles, marks and
// recorded requests. Actions in the middle of a run, such as a stop, a close or a changed setting,
// go through the duringDelivery hook, which gets the number of the delivery under way.
class TestMailingRun : public QObject, private RunFixture<FakeDelivery>
{
    Q_OBJECT

private slots:
    void init();

    void validation_data();
    void validation();
    void timestamp_data();
    void timestamp();

    void runReportsEveryStep();
    void titleCountsPositionsInTheWholeList();
    void bodyIsTakenOnce_data();
    void bodyIsTakenOnce();
    void settingsAreReadForEveryEntry();
    void progressFollowsTheWrite();
    void stop_data();
    void stop();
    void stopWhileIdleHasNoEffect();
    void errorsEndTheRunCleanly_data();
    void errorsEndTheRunCleanly();
    void failureReasonNeverShowsThePassword();
    void startDuringRunIsRefused();
    void entriesRemovedDuringRun();
    void closeWhileIdle();
    void closeAnsweredNo();
    void closeAnsweredYes();
    void closeCutsOffAHangingDelivery();
    void taskbarAlert_data();
    void taskbarAlert();

private:
    void startRun();
};

void TestMailingRun::init()
{
    // Gives each test and each data row a new host, delivery and run, so no script, mark or report
    // line carries over.
    resetRun();
}

void TestMailingRun::startRun()
{
    // The fake delivers from timers, yet the run is already over when start() returns: events are
    // processed inside it. That is why tests can check results straight after this call and have
    // to act through hooks during it.
    m_run->start();
    QVERIFY(!m_run->state().SendingActive);
}

void TestMailingRun::validation_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("unchecked");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QStringList>("messages");

    const QStringList one { u"to@example.com"_s };
    const QString author = u"author@example.com"_s;
    // One empty list fails two checks, for no recipients and for none checked, and both messages
    // appear in order.
    QTest::newRow("empty list: checks 1 and 2")
        << QStringList() << QList<int>() << author << false << QString() << QString() << QString()
        << QStringList { u"Сперва в настроках укажите получателей письма!"_s,
               u"Сперва в настройках пометьте получателей письма!"_s };
    // The list of unchecked entries holds positions counted from 0, so 0 and 1 clear both marks.
    QTest::newRow("none checked") << QStringList { u"a@example.com"_s, u"b@example.com"_s }
                                  << QList<int> { 0, 1 } << author << false << QString() << QString()
                                  << QString()
                                  << QStringList { u"Сперва в настройках пометьте получателей письма!"_s };
    // An address without an at sign fails the simple check and the full one, so two messages come.
    QTest::newRow("author without @: checks 3 and 4")
        << one << QList<int>() << u"author.example.com"_s << false << QString() << QString() << QString()
        << QStringList { u"Сперва в настройках укажите Ваш почтовый адрес!"_s,
               u"Вы неправильно указали Ваш почтовый адрес!"_s };
    // Passes the check for an at sign and fails only the full one, because of the letters outside
    // ASCII.
    QTest::newRow("author with @ but invalid")
        << one << QList<int>() << u"автор@example.com"_s << false << QString() << QString() << QString()
        << QStringList { u"Вы неправильно указали Ваш почтовый адрес!"_s };
    QTest::newRow("authorization off ignores empty login")
        << one << QList<int>() << author << false << QString() << QString() << QString() << QStringList();
    QTest::newRow("empty login") << one << QList<int>() << author << true << QString() << u"pw"_s << u"pw"_s
                                 << QStringList { u"Вы не ввели логин!"_s };
    // The repetition differs as well, but with no password there is nothing to compare, so no
    // second message comes.
    QTest::newRow("empty password ends the checks")
        << one << QList<int>() << author << true << u"user"_s << QString() << u"other"_s
        << QStringList { u"Вы не ввели пароль!"_s };
    // An empty login does not end the checks; the password is still looked at.
    QTest::newRow("empty login and password")
        << one << QList<int>() << author << true << QString() << QString() << QString()
        << QStringList { u"Вы не ввели логин!"_s, u"Вы не ввели пароль!"_s };
    // An empty repetition is reported as missing and then also as different from "pw".
    QTest::newRow("repetition empty: checks 7 and 8")
        << one << QList<int>() << author << true << u"user"_s << u"pw"_s << QString()
        << QStringList { u"Повторите пароль!"_s, u"Вы неправильно ввели пароль!"_s };
    // The comparison is case-sensitive.
    QTest::newRow("passwords differ in case")
        << one << QList<int>() << author << true << u"user"_s << u"Secret"_s << u"secret"_s
        << QStringList { u"Вы неправильно ввели пароль!"_s };
    QTest::newRow("everything right")
        << one << QList<int>() << author << true << u"user"_s << u"Пароль"_s << u"Пароль"_s << QStringList();
}

void TestMailingRun::validation()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, unchecked);
    QFETCH(QString, author);
    QFETCH(bool, auth);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QStringList, messages);

    m_host->setEntries(entries, unchecked);
    m_host->author = author;
    m_host->auth = auth;
    m_host->loginText = login;
    m_host->passwordText = password;
    m_host->passwordAgainText = again;

    // The result is true exactly when no message is expected, and the messages must come in the
    // order of the checks.
    QCOMPARE(m_run->ValidateBeforeSend(), messages.isEmpty());
    QCOMPARE(m_host->prompts.messages(), messages);

    // A Start whose checks fail changes nothing.
    m_host->prompts.clear();
    m_host->report = QStringList { u"earlier line"_s };
    // start() runs the same checks again, which is why the prompts were cleared before it:
    // otherwise each message would be listed twice.
    startRun();
    QCOMPARE(m_host->prompts.messages(), messages);
    if (messages.isEmpty()) {
        // The rows that pass have a single recipient, so exactly one delivery follows.
        QCOMPARE(m_delivery->requests.size(), 1);
    } else {
        QCOMPARE(m_host->report, QStringList { u"earlier line"_s });
        QVERIFY(m_delivery->requests.isEmpty());
        // No title was set either, so the refusal came before anything in the windows was touched.
        QVERIFY(m_host->titleHistory.isEmpty());
    }
}

void TestMailingRun::timestamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // The same moment in each row; the order of the date, the length of the year and the 12 or 24
    // hour clock follow the locale, and seconds are always there.
    QTest::newRow("Russian") << u"ru_RU"_s << u"05.03.2024 14:07:09"_s;
    QTest::newRow("American") << u"en_US"_s << u"3/5/24 2:07:09 PM"_s;
    QTest::newRow("German") << u"de_DE"_s << u"05.03.24 14:07:09"_s;
}

void TestMailingRun::timestamp()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The locale is passed in, so the result does not depend on the machine's settings.
    QCOMPARE(MailingRun::timestamp(m_moment, QLocale(locale)), expected);
}

void TestMailingRun::runReportsEveryStep()
{
    // Six entries, of which the one at position 1 is unchecked: five are to be tried. Among these
    // are an invalid address, one with a name in brackets and one that the server refuses.
    m_host->setEntries(
        { u"first@example.com"_s, u"skipped@example.com"_s, u"not-an-address"_s,
            u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });
    m_host->title = u"Tarnwick"_s;
    // The other addresses have no script and get the fake's default outcome.
    m_delivery->scripts.insert(
        u"refused@example.com"_s, { { DeliveryOutcome::Failed, u"550 No such user here"_s }, false });

    startRun();

    const QString s = stamp();
    const QStringList smtp = smtpLines();
    QStringList expected;
    expected << u"> [%1] Отправка на: first@example.com"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // An invalid address gets only its heading line: no connection, no result line and no closing
    // mark.
    expected << u"> [%1] Отправка на: not-an-address"_s.arg(s);
    expected << u"> [%1] Отправка на: ivan@example.com[Иван Петров]"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // The server's reason stands between the connection lines and the line that tells of the
    // failure.
    expected << u"> [%1] Отправка на: refused@example.com"_s.arg(s) << smtp << u"550 No such user here"_s
             << u"> [%1] Отправка провалена"_s.arg(s) << u">"_s;
    expected << u"> [%1] Отправка на: last@example.com"_s.arg(s) << smtp
             << u"> [%1] Отправка произведена успешно"_s.arg(s) << u">"_s;
    // Three were sent: first, ivan and last. The total counts the marks left at the end, and the
    // refused entry has lost its mark, so five became four.
    expected << u"> [%1] Успешно отправлено: 3/4"_s.arg(s);
    QCOMPARE(m_host->report, expected);

    // Each title shows the entry's position in the whole list over the number of checked entries
    // at that moment. Position 2 is skipped as unchecked, and the last title says 6/4 because the
    // refusal before it took one mark away. The final item is the title found at the start, put
    // back.
    QCOMPARE(m_host->titleHistory,
        (QStringList { u"Отсылка 1/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s,
            u"Отсылка 6/4"_s, u"Tarnwick"_s }));
    QCOMPARE(m_host->statusHistory.at(2), u" Текущий адресат: ivan@example.com[Иван Петров]"_s);
    QCOMPARE(m_host->status, u" Готово"_s);
    // The invalid address keeps its mark; the refused one loses it.
    QCOMPARE(m_host->checkMarks(), (QList<bool> { true, false, true, true, false, true }));
    QCOMPARE(m_run->state().SentCount, 3);
    // After the run the selection is back on the first row, not on the last entry sent to.
    QCOMPARE(m_host->selected, 0);
    QVERIFY(!m_host->progressVisible);

    // Four requests for five checked entries: the invalid address never reached the delivery.
    // Request 1 is therefore ivan's.
    QCOMPARE(m_delivery->requests.size(), 4);
    const DeliveryRequest &named = m_delivery->requests.at(1);
    QCOMPARE(named.recipientAddress, u"ivan@example.com"_s);
    // The text in brackets becomes the recipient's name and is cut from the address; without
    // brackets the name is empty.
    QCOMPARE(named.recipientName, u"Иван Петров"_s);
    QCOMPARE(m_delivery->requests.at(0).recipientName, QString());
    // The host supplies port and wait time as text; the request carries them as numbers.
    QCOMPARE(named.port, 25);
    QCOMPARE(named.replyWaitMs, 6000);
}

void TestMailingRun::titleCountsPositionsInTheWholeList()
{
    QStringList entries;
    for (int i = 1; i <= 10; ++i)
        entries << u"r%1@example.com"_s.arg(i);
    // Leaves positions 0, 5 and 9 checked, that is r1, r6 and r10.
    m_host->setEntries(entries, { 1, 2, 3, 4, 6, 7, 8 });
    startRun();
    // The first number is not a running count of letters: the second letter shows 6, its place in
    // the list, and may thus exceed the total of 3.
    QCOMPARE(m_host->titleHistory.mid(0, 3),
        (QStringList { u"Отсылка 1/3"_s, u"Отсылка 6/3"_s, u"Отсылка 10/3"_s }));
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 3/3"_s.arg(stamp()));
}

void TestMailingRun::bodyIsTakenOnce_data()
{
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("bodyHtml");
    QTest::addColumn<QString>("bodyText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << false << u"<b>x</b>"_s << u"x"_s << u"x"_s;
    QTest::newRow("html") << true << u"<b>x</b>"_s << u"x"_s << u"<b>x</b>"_s;
    // An empty body is sent as a single space, in either format.
    QTest::newRow("empty text") << false << u"<b></b>"_s << QString() << u" "_s;
    QTest::newRow("empty html") << true << QString() << u"x"_s << u" "_s;
}

void TestMailingRun::bodyIsTakenOnce()
{
    QFETCH(bool, html);
    QFETCH(QString, bodyHtml);
    QFETCH(QString, bodyText);
    QFETCH(QString, expected);
    m_host->html = html;
    m_host->bodyHtml = bodyHtml;
    m_host->bodyText = bodyText;
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // Changes to the document during the run do not reach it.
    m_delivery->duringDelivery = [this](int) {
        m_host->bodyHtml = u"changed"_s;
        m_host->bodyText = u"changed"_s;
    };
    startRun();
    // One read for two letters, and only of the form in use, since both getters raise this
    // counter.
    QCOMPARE(m_host->bodyReads, 1);
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).body, expected);
    QCOMPARE(m_delivery->requests.at(1).body, expected);
    QCOMPARE(m_delivery->requests.at(0).html, html);
}

void TestMailingRun::settingsAreReadForEveryEntry()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_host->subjectText = u"Первая"_s;
    m_host->authorFullName = u"Автор"_s;
    m_host->attachments = QStringList { u"/tmp/one.txt"_s };
    // The first request is already recorded when this runs, so only the second can show the new
    // values. The body is the exception, as it is taken once for the whole run.
    m_delivery->duringDelivery = [this](int) {
        m_host->subjectText = u"Вторая"_s;
        m_host->port = u"2525"_s;
        m_host->auth = true;
        m_host->loginText = u"user"_s;
        // The repeated password stays empty here and the second letter still goes out: the checks
        // belong to the start of a run, not to each entry.
        m_host->passwordText = u"pw"_s;
        m_host->attachments.clear();
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    const DeliveryRequest &first = m_delivery->requests.at(0);
    const DeliveryRequest &second = m_delivery->requests.at(1);
    QCOMPARE(first.subject, u"Первая"_s);
    QCOMPARE(first.senderName, u"Автор"_s);
    QCOMPARE(first.senderAddress, u"author@example.com"_s);
    QCOMPARE(first.attachments, QStringList { u"/tmp/one.txt"_s });
    QVERIFY(!first.useAuthentication);
    QCOMPARE(second.subject, u"Вторая"_s);
    QCOMPARE(second.port, 2525);
    QVERIFY(second.useAuthentication);
    QCOMPARE(second.login, u"user"_s);
    QCOMPARE(second.password, u"pw"_s);
    QVERIFY(second.attachments.isEmpty());
}

void TestMailingRun::progressFollowsTheWrite()
{
    m_host->setEntries({ u"a@example.com"_s });
    bool visibleDuringDelivery = false;
    // The hook runs after the fake has announced the write and reported 400 of 1000, so the bar
    // should be showing by then.
    m_delivery->duringDelivery = [&](int) { visibleDuringDelivery = m_host->progressVisible; };
    startRun();
    QVERIFY(visibleDuringDelivery);
    QVERIFY(!m_host->progressVisible);
    QCOMPARE(m_host->progressMaximum, 1000);
    // The fake reports 400 and then 1000 while writing; the run itself adds the 0 before the write
    // and the 0 after it.
    QCOMPARE(m_host->progressPositions, (QList<qint64> { 0, 400, 1000, 0 }));
}

void TestMailingRun::stop_data()
{
    QTest::addColumn<int>("stopDuring");
    QTest::addColumn<int>("deliveries");
    // Deliveries are numbered from 0, so a stop during number 0 leaves one delivery and a stop
    // during number 2 leaves three.
    QTest::newRow("during the first entry") << 0 << 1;
    QTest::newRow("during the last entry") << 2 << 3;
}

void TestMailingRun::stop()
{
    QFETCH(int, stopDuring);
    QFETCH(int, deliveries);
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    m_delivery->duringDelivery = [&](int number) {
        if (number == stopDuring)
            m_run->requestStop();
    };
    startRun();
    // The stop lets the delivery under way finish and starts no other.
    QCOMPARE(m_delivery->requests.size(), deliveries);
    const QString s = stamp();
    // The letter under way is reported as sent before the note about the stop. The note comes even
    // if the stop arrived during the last entry, when nothing was left to skip. The total stays 3,
    // as entries that were not tried keep their marks.
    QCOMPARE(m_host->report.mid(m_host->report.size() - 5),
        (QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s,
            u"> Отсылка писем прервана пользователем"_s, u">"_s,
            u"> [%1] Успешно отправлено: %2/3"_s.arg(s).arg(deliveries) }));
}

void TestMailingRun::stopWhileIdleHasNoEffect()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // A request made while nothing is running must not be remembered, or the next run would end
    // after its first letter.
    m_run->requestStop();
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QVERIFY(!m_host->report.contains(u"> Отсылка писем прервана пользователем"_s));
}

void TestMailingRun::errorsEndTheRunCleanly_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("waitTime");
    QTest::addColumn<bool>("connectionFails");
    QTest::addColumn<int>("deliveries");
    QTest::addColumn<QString>("message");
    // A port that is not a whole number stops the run before the first delivery, hence 0
    // deliveries. The faulty text is quoted in the message, and the empty port of the next row
    // shows as empty quotes.
    QTest::newRow("port text") << u"25x"_s << u"6000"_s << false << 0
                               << u"Номер порта SMTP-сервера «25x» — не целое число. Отсылка остановлена; "
                                  u"исправьте порт в настройках."_s;
    QTest::newRow("empty port") << QString() << u"6000"_s << false << 0
                                << u"Номер порта SMTP-сервера «» — не целое число. Отсылка остановлена; "
                                   u"исправьте порт в настройках."_s;
    QTest::newRow("wait time text") << u"25"_s << u"6 s"_s << false << 0
                                    << u"Время ожидания ответа сервера «6 s» — не целое число миллисекунд. "
                                       u"Отсылка остановлена; исправьте его в настройках."_s;
    // This one fails only after the delivery has started, so one request is recorded, and the
    // message names the host and the port.
    QTest::newRow("connection") << u"25"_s << u"6000"_s << true << 1
                                << u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт 25): Connection "
                                   u"refused"_s;
}

void TestMailingRun::errorsEndTheRunCleanly()
{
    QFETCH(QString, port);
    QFETCH(QString, waitTime);
    QFETCH(bool, connectionFails);
    QFETCH(int, deliveries);
    QFETCH(QString, message);

    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_host->port = port;
    m_host->waitTime = waitTime;
    m_host->title = u"Tarnwick"_s;
    if (connectionFails) {
        m_delivery->scripts.insert(
            u"a@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"Connection refused"_s }, false });
    }
    // Expects two changes in all, one when sending becomes active and one when it ends, even if
    // the run stops before any delivery.
    QSignalSpy active(m_run.get(), &MailingRun::sendingActiveChanged);

    startRun();

    QCOMPARE(m_delivery->requests.size(), deliveries);
    // One message for the whole run: the second entry is not tried, as the same settings would
    // apply to it.
    QCOMPARE(m_host->prompts.messages(), QStringList { message });
    QCOMPARE(active.size(), 2);
    // The total is 2 because a fault of the settings or the connection takes no mark away, unlike
    // a refusal by the server.
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 0/2"_s.arg(stamp()));
    // The line for a failed letter is kept for refusals of a single recipient.
    QVERIFY(!m_host->report.contains(u"> [%1] Отправка провалена"_s.arg(stamp())));
    QCOMPARE(m_host->status, u" Готово"_s);
    QCOMPARE(m_host->title, u"Tarnwick"_s);
    QVERIFY(!m_host->progressVisible);
    // Both entries keep their marks; the second was never tried.
    QCOMPARE(m_host->checkMarks(), (QList<bool> { true, true }));
    // The run has to be truly over: a close now is granted without a question.
    QCOMPARE(m_run->closeQuery(), MailingRun::CloseAnswer::Close);
}

void TestMailingRun::failureReasonNeverShowsThePassword()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_host->auth = true;
    m_host->loginText = u"user"_s;
    m_host->passwordText = u"Tajna42"_s;
    m_host->passwordAgainText = u"Tajna42"_s;
    // The two outcomes show their reason in different places: a failed letter in the report, a
    // failed connection in a message. The password has to be hidden in both.
    m_delivery->scripts.insert(u"a@example.com"_s,
        { { DeliveryOutcome::Failed, u"535 Authentication failed for Tajna42"_s }, false });
    m_delivery->scripts.insert(
        u"b@example.com"_s, { { DeliveryOutcome::ConnectionFailed, u"greeting refused: Tajna42"_s }, false });
    startRun();
    const QStringList texts = m_host->report + m_host->prompts.messages();
    // The password has seven characters and the mask eight, so the mask does not give away the
    // length.
    QVERIFY(texts.contains(u"535 Authentication failed for ********"_s));
    for (const QString &text : texts)
        QVERIFY2(!text.contains(u"Tajna42"_s), qPrintable(text));
    // Makes sure the second reason really was shown; otherwise the loop above would have had no
    // message to check.
    QCOMPARE(m_host->prompts.messages().size(), 1);
}

void TestMailingRun::startDuringRunIsRefused()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->duringDelivery = [this](int number) {
        // Called from inside the run, while start() further up the stack has not returned yet.
        if (number == 0)
            m_run->start();
    };
    startRun();
    // A second run would have added requests of its own and changed the count; two entries give
    // exactly two.
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_run->state().SentCount, 2);
    QCOMPARE(m_host->report.first(), u"> [%1] Отправка на: a@example.com"_s.arg(stamp()));
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 2/2"_s.arg(stamp()));
}

void TestMailingRun::entriesRemovedDuringRun()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    // The entry at position 1 fails, so the run would now clear its mark, although by then that
    // position is gone. It must check the index against the current size first.
    m_delivery->scripts.insert(u"b@example.com"_s, { { DeliveryOutcome::Failed, u"550 no"_s }, false });
    m_delivery->duringDelivery = [this](int number) {
        // While b is being sent, everything from b on goes from the list.
        if (number == 1)
            m_host->entries.resize(1);
    };
    startRun();
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_host->checkMarks(), QList<bool> { true });
    // Both numbers follow the list as it is at the end: one letter sent, one checked entry left.
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 1/1"_s.arg(stamp()));
}

void TestMailingRun::closeWhileIdle()
{
    QCOMPARE(m_run->closeQuery(), MailingRun::CloseAnswer::Close);
    // With nothing running there is no question to ask.
    QVERIFY(m_host->prompts.shown().isEmpty());
}

void TestMailingRun::closeAnsweredNo()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // The answer is queued in advance because the question comes up in the middle of the run.
    m_host->prompts.queueYesNo(false);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    // Starts from a value that the test does not expect, so a hook that never ran would be
    // noticed.
    MailingRun::CloseAnswer answer = MailingRun::CloseAnswer::Close;
    m_delivery->duringDelivery = [&](int number) {
        if (number == 0)
            answer = m_run->closeQuery();
    };
    startRun();
    QCOMPARE(answer, MailingRun::CloseAnswer::StayOpen);
    QCOMPARE(m_host->prompts.shown().size(), 1);
    QCOMPARE(m_host->prompts.shown().first().caption, u"Подтверждение"_s);
    QCOMPARE(m_host->prompts.shown().first().text, u"Идёт отсылка писем. Вы точно хотите выйти?"_s);
    // Answering no changes nothing: the second letter goes out as well, and no confirmation of
    // closing follows.
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(confirmed.size(), 0);
}

void TestMailingRun::closeAnsweredYes()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_host->prompts.queueYesNo(true);
    QStringList reportWhenConfirmed;
    // The owner may close its window on this signal, so by then the run must be inactive and its
    // report complete. The report is copied here to show what had been written at that moment.
    connect(m_run.get(), &MailingRun::closeConfirmed, this, [&] {
        QVERIFY(!m_run->state().SendingActive);
        reportWhenConfirmed = m_host->report;
    });
    MailingRun::CloseAnswer answer = MailingRun::CloseAnswer::Close;
    m_delivery->duringDelivery = [&](int number) {
        if (number == 0)
            answer = m_run->closeQuery();
    };
    startRun();
    // The answer is given while the run is still going; the actual permission to close is the
    // signal that comes later.
    QCOMPARE(answer, MailingRun::CloseAnswer::CloseAfterRun);
    // The delivery under way finished normally; the walk ended after it.
    QCOMPARE(m_delivery->requests.size(), 1);
    // A delivery that ends by itself is not cancelled, so agreeing to close does not cut it off at
    // once.
    QCOMPARE(m_delivery->cancels, 0);
    // The final lines are already there when the signal comes. The total is 2, since the entry
    // that was not tried keeps its mark.
    QCOMPARE(reportWhenConfirmed.mid(reportWhenConfirmed.size() - 3),
        (QStringList { u"> Отсылка писем прервана пользователем"_s, u">"_s,
            u"> [%1] Успешно отправлено: 1/2"_s.arg(stamp()) }));
}

void TestMailingRun::closeCutsOffAHangingDelivery()
{
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // The outcome is left at its default, as a hanging script never uses it; only cancel() can end
    // this delivery.
    m_delivery->scripts.insert(u"a@example.com"_s, { {}, true });
    m_host->prompts.queueYesNo(true);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    // Without the cancel that follows this close, the fake would stay silent and start() would not
    // return.
    m_delivery->duringDelivery = [this](int) { m_run->closeQuery(); };
    startRun();
    // Cancelled once, and the close is still confirmed once the run has ended.
    QCOMPARE(m_delivery->cancels, 1);
    QCOMPARE(confirmed.size(), 1);
    const QString s = stamp();
    // The report gives the closing of the program as the reason, not the fake's own "cancelled".
    // The cut-off letter counts as failed and loses its mark, so only b remains in the total: 0/1.
    QCOMPARE(m_host->report.mid(m_host->report.size() - 6),
        (QStringList { u"Отправка прервана: программа закрывается."_s, u"> [%1] Отправка провалена"_s.arg(s),
            u">"_s, u"> Отсылка писем прервана пользователем"_s, u">"_s,
            u"> [%1] Успешно отправлено: 0/1"_s.arg(s) }));
}

void TestMailingRun::taskbarAlert_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<int>("alerts");
    // A single alert for the whole run, and only if the window is minimised when it matters.
    QTest::newRow("minimised") << true << 1;
    QTest::newRow("shown") << false << 0;
}

void TestMailingRun::taskbarAlert()
{
    QFETCH(bool, minimized);
    QFETCH(int, alerts);
    m_host->setEntries({ u"a@example.com"_s });
    // Set before the start and left alone, so the window counts as minimised, or as shown,
    // throughout the run.
    m_host->minimized = minimized;
    startRun();
    QCOMPARE(m_host->alerts, alerts);
}

// No widgets are needed, but the application object is: the fake's zero timers fire only from an
// event loop.
QTEST_GUILESS_MAIN(TestMailingRun)
#include "TestMailingRun.moc"
