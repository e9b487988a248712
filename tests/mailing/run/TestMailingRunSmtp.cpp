// SPDX-License-Identifier: GPL-3.0-or-later
// The mailing run with its real delivery, against the test SMTP peer.
#include "CertificateTrustStore.h"
#include "RunFixture.h"
#include "SmtpDelivery.h"
#include "SmtpTestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

// Runs a mailing through real SmtpDelivery objects against a local SmtpTestPeer and checks both
// ends: what the peer received, and what the window, the prompts, the marks and the results show.
// A test starts the peer, copies its port into m_settings, fills the list with setEntries and then
// drives the run, mostly with runToEnd. The peer's options choose how the server misbehaves. Tests
// that must act in the middle of a delivery hook Delivery::statusLine and wait for the line that
// reports the connection, a fixed point in the conversation that needs no guessed delays.
class TestMailingRunSmtp : public QObject, private RunFixture<SmtpDelivery>
{
    Q_OBJECT

    std::shared_ptr<QList<Delivery *>> m_made = std::make_shared<QList<Delivery *>>();

private slots:
    // Qt Test calls init before each test function and again before each data row, so settings and
    // marks changed by one row have to be set anew by the next.
    void init();
    void runOverTheList();
    void stopTakesEffectDuringADelivery();
    void unreachableServerEndsTheRun();
    void confirmedCloseCutsOffASilentServer();
    void nestedEventLoopKeepsTheRunGoing();
    void destroyingDuringADeliveryCutsItOff();
    void droppedConnectionIsRetried();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // per row, so the two names must change together.
    void letterTheServerMayHaveIsNotSentAgain_data();
    void letterTheServerMayHaveIsNotSentAgain();
    void deferredLetterIsRetried();
    void attachmentGoneDuringTheRun_data();
    void attachmentGoneDuringTheRun();
    void attachmentReplacedDuringTheRun();
    void untrustedCertificateIsAcceptedOnce();
    void connectionsAreOpenAtOnce();
    void stopCutsOffEveryConnectionAtOnce();
    void tooManyConnectionsLowersTheCount();
    void wrongPasswordIsTriedOnce_data();
    void wrongPasswordIsTriedOnce();
    void serverThatDropsEveryLetterAsksWhetherToGoOn();

private:
    // Gives the run `count` connections of real deliveries; returns them
    // as they are made, the fixture's own first.
    QList<Delivery *> useConnections(int count);
    // A file far larger than the socket buffers, in the run's folder.
    QString bigAttachment();
};

// Has to be called before the run starts, since the run asks the factory for its further
// deliveries while it is under way. The returned list is a copy that holds just the fixture's own
// delivery; the later ones show up in m_made.
QList<Delivery *> TestMailingRunSmtp::useConnections(int count)
{
    m_settings.connections = count;
    // The list is shared between the factory and m_made. The lambda holds its own reference, so
    // the list lives as long as either of them does.
    auto made = std::make_shared<QList<Delivery *>>(QList<Delivery *> { m_delivery.get() });
    m_run->setDeliveryFactory([made] {
        auto delivery = std::make_unique<SmtpDelivery>();
        // The list keeps a plain pointer and no ownership. It has to be taken before the return,
        // which hands the delivery over to the run.
        made->append(delivery.get());
        return delivery;
    });
    m_made = made;
    return *made;
}

// Writes 16 blocks of 1 MiB, 16,777,216 bytes in all. With that much to send, the client is still
// in the middle of the letter when the peer cuts the connection. The QFile is closed as the
// function returns, so the caller gets the path of a complete file.
QString TestMailingRunSmtp::bigAttachment()
{
    const QString path = m_dir->filePath(u"big.bin"_s);
    QFile big(path);
    if (big.open(QIODevice::WriteOnly)) {
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i)
            big.write(block);
    }
    return path;
}

void TestMailingRunSmtp::init()
{
    resetRun();
}

// Sends one list that mixes the outcomes: three good addresses, an unmarked one, a malformed one
// and one the server refuses. Positions in the report are checked line by line, so a line added to
// the report for one kind of entry shifts the later ones.
void TestMailingRunSmtp::runOverTheList()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    // The peer answers this recipient with a 550, a permanent refusal, while the rest of the list
    // is accepted.
    options.refuseRecipients = { u"refused@example.com"_s };
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

    m_settings.smtpPort = peer.port();
    m_settings.subject = u"Новости"_s;
    m_settings.senderName = u"Отдел продаж"_s;
    // The second argument names the entries without a mark. Index 1 is the skipped address, which
    // leaves five of the six entries to process, and that is the 5 in the titles, the progress and
    // the summary.
    setEntries({ u"first@example.com"_s, u"skipped@example.com"_s, u"not an address"_s,
                   u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });

    QVERIFY(runToEnd(60000));

    const QString s = stamp();
    QCOMPARE(m_window->report.size(), 34);
    // An entry that goes out takes seven lines: its heading, the four lines of smtpLines(), the
    // outcome and the closing ">".
    const QStringList firstEntry = QStringList { u"> [%1] Отправка на: first@example.com"_s.arg(s) }
        + smtpLines() + QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s };
    QCOMPARE(m_window->report.mid(0, 7), firstEntry);
    // The malformed address takes two lines, 7 and 8, and the next heading follows at 9. There are
    // no smtpLines() between them, because the address is turned down before anything is said to
    // the server.
    QCOMPARE(m_window->report.at(7), u"> [%1] Отправка на: not an address"_s.arg(s));
    QCOMPARE(m_window->report.at(8),
        u"Адрес «not an address» неправильный: в нём пробел — уберите пробелы. Письмо не отправлено; "
        u"исправьте адрес в списке "
        u"получателей."_s);
    QCOMPARE(m_window->report.at(9), u"> [%1] Отправка на: ivan@example.com[Иван Петров]"_s.arg(s));
    QCOMPARE(m_window->report.at(16), u"> [%1] Отправка на: refused@example.com"_s.arg(s));
    QCOMPARE(m_window->report.mid(17, 4), smtpLines());
    // The server's refusal is told right before the outcome.
    QVERIFY2(m_window->report.at(21).contains(u"550"_s), qPrintable(m_window->report.at(21)));
    QCOMPARE(m_window->report.at(22), u"> [%1] Отправка провалена"_s.arg(s));
    QCOMPARE(reportEnd(runEnd(3, 5)), runEnd(3, 5));
    // A refused address is final: no second try.
    QVERIFY(!m_window->report.join(u'\n').contains(u"Временная ошибка"_s));
    // A sent entry keeps its mark and the one refused by the server, index 4, loses it. The
    // malformed address at index 2 keeps its mark as well, and index 1 had none from the start.
    QCOMPARE(checkMarks(), (QList<bool> { true, false, true, true, false, true }));
    QCOMPARE(m_window->titleHistory.mid(0, 5),
        (QStringList {
            u"Отсылка 1/5"_s, u"Отсылка 2/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s }));
    // One step a letter, whatever became of it.
    QCOMPARE(m_window->progressMaximum, 5);
    QCOMPARE(m_window->progressPositions.last(), 5);

    // Five entries were processed but three letters arrived: neither the malformed nor the refused
    // address left a message at the peer.
    const auto received = peer.messages();
    QCOMPARE(received.size(), 3);
    QStringList to;
    for (const auto &message : received) {
        to << message.summary.value(u"to"_s).toString();
        QCOMPARE(message.summary.value(u"subject"_s).toString(), u"Новости"_s);
        QCOMPARE(message.summary.value(u"from"_s).toString(), u"Отдел продаж <author@example.com>"_s);
        // One recipient in the envelope means that the addresses of the list are not shown to one
        // another.
        QCOMPARE(message.summary.value(u"rcpt_tos"_s).toArray().size(), 1);
    }
    // The name in brackets from the list entry becomes the display name in the To header. With one
    // connection the letters arrive in list order.
    QCOMPARE(to,
        (QStringList { u"first@example.com"_s, u"Иван Петров <ivan@example.com>"_s, u"last@example.com"_s }));
}

// A stop asked for during the first letter lets that letter finish and keeps the other two from
// starting, hence one message at the peer and 1 of 3 in the summary.
void TestMailingRunSmtp::stopTakesEffectDuringADelivery()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    // Stop as soon as the first delivery reports its connection, as the
    // Stop button would while the window waits for the delivery.
    connect(m_delivery.get(), &Delivery::statusLine, this, [this](const QString &line) {
        // The slot runs inside the delivery's own signal, so requestStop has to cope with being
        // called while that delivery is still on the stack.
        if (line == u"Соединение установлено."_s)
            m_run->requestStop();
    });
    QVERIFY(runToEnd(60000));
    QCOMPARE(peer.messages().size(), 1);
    QCOMPARE(reportEnd(QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(1, 3)),
        QStringList({ u"> Отсылка писем прервана пользователем"_s, u">"_s }) + runEnd(1, 3));
}

// A server that can't be reached ends the run with one message box, not one per address, and both
// entries keep their marks so that the run can be repeated.
void TestMailingRunSmtp::unreachableServerEndsTheRun()
{
    // The port of a peer that has gone: the connection is refused.
    SmtpTestPeer gone;
    QVERIFY2(gone.start(), qPrintable(gone.errorText()));
    // The port has to be read while the peer is still running. Starting a peer and stopping it
    // yields a port that was free a moment ago and now has no listener.
    const quint16 port = gone.port();
    gone.stop();

    m_settings.smtpPort = port;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QVERIFY(runToEnd(60000));

    QCOMPARE(m_prompts->messages().size(), 1);
    const QString message = m_prompts->messages().first();
    QVERIFY2(message.startsWith(u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт %1): "_s.arg(port)),
        qPrintable(message));
    QVERIFY(!m_run->isActive());
    QCOMPARE(reportEnd(QStringList { message } + runEnd(0, 2)), QStringList { message } + runEnd(0, 2));
    // The window must hear of the end exactly once, also when the run breaks off on an error.
    QCOMPARE(m_window->finishes, 1);
    QCOMPARE(m_window->status, u" Готово"_s);
    QCOMPARE(checkMarks(), (QList<bool> { true, true }));
}

// The user confirms closing the program while the server has gone silent after its greeting. The
// delivery must be cut off at once, the first entry told as failed and the second never begun.
void TestMailingRunSmtp::confirmedCloseCutsOffASilentServer()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.silentAfterGreeting = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    // Two minutes is longer than both the 30 s bound below and the 60 s of runToEnd, so a run that
    // waited for the reply to time out could not pass.
    m_settings.replyWaitMs = 120000;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // The answer has to be queued before the run starts, because closeQuery asks its question from
    // inside the status line handler.
    m_prompts->queueYesNo(true);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    connect(m_delivery.get(), &Delivery::statusLine, this, [this](const QString &line) {
        if (line == u"Соединение установлено."_s)
            m_run->closeQuery();
    });

    QElapsedTimer timer;
    timer.start();
    QVERIFY(runToEnd(60000));

    // Far below the server's two-minute wait: the close cut the delivery off.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(confirmed.size(), 1);
    const QString s = stamp();
    QCOMPARE(reportEnd(QStringList({ u"Отправка прервана: программа закрывается."_s,
                           u"> [%1] Отправка провалена"_s.arg(s), u">"_s,
                           u"> Отсылка писем прервана пользователем"_s, u">"_s })
                 + runEnd(0, 2)),
        QStringList({ u"Отправка прервана: программа закрывается."_s, u"> [%1] Отправка провалена"_s.arg(s),
            u">"_s, u"> Отсылка писем прервана пользователем"_s, u">"_s })
            + runEnd(0, 2));
    // The yes/no question is not among messages(). An empty list shows that breaking off the
    // delivery brought up no error box on top of it.
    QVERIFY(m_prompts->messages().isEmpty());
}

// Checks that the run does not depend on the event loop it was started from: the remaining letters
// must go out while an inner loop is spinning.
void TestMailingRunSmtp::nestedEventLoopKeepsTheRunGoing()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });

    // A modal dialog opened by a timer during the first delivery: its own
    // event loop runs until the run is over (or a bound runs out), and the
    // run must get through the whole list inside it. (Opened from a timer,
    // not a posted call: under the GLib dispatcher a loop nested in a posted
    // call's delivery does not see the events posted before it.)
    bool endedInsideTheDialog = false;
    bool dialogOpened = false;
    connect(m_delivery.get(), &Delivery::statusLine, this, [&](const QString &line) {
        // The connection line can come again for later letters. The flag makes sure that the
        // dialog is opened just once, during the first.
        if (line != u"Соединение установлено."_s || dialogOpened)
            return;
        dialogOpened = true;
        QTimer::singleShot(5, this, [&] {
            QEventLoop dialog;
            // With the dialog as the context object, the connection goes away together with the
            // local loop, so a later signal cannot reach a loop that no longer exists.
            connect(m_run.get(), &MailingRun::finished, &dialog, [&] {
                endedInsideTheDialog = true;
                dialog.quit();
            });
            // If the run stalls inside the inner loop, this bound of 30 s closes the dialog with
            // endedInsideTheDialog still false. The test then fails on that flag and does not
            // hang.
            QTimer::singleShot(30000, &dialog, &QEventLoop::quit);
            dialog.exec();
        });
    });

    QVERIFY(runToEnd(60000));
    QVERIFY(dialogOpened);
    QVERIFY(endedInsideTheDialog);
    QCOMPARE(peer.messages().size(), 3);
    QCOMPARE(reportEnd(runEnd(3, 3)), runEnd(3, 3));
}

// Tears down window, run and delivery in the middle of a conversation. It passes if nothing
// touches a destroyed object and the destructors don't sit out the server's silence.
void TestMailingRunSmtp::destroyingDuringADeliveryCutsItOff()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.silentAfterGreeting = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    m_settings.replyWaitMs = 120000;
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });

    // The application quits while the server keeps silent: the window goes
    // first, then the run, then the delivery with its connection.
    bool destroyed = false;
    connect(m_delivery.get(), &Delivery::statusLine, this, [&](const QString &line) {
        if (line != u"Соединение установлено."_s)
            return;
        // The zero timer puts the teardown off until control is back in the event loop. Destroying
        // the delivery right here would delete it while it is still emitting statusLine.
        QTimer::singleShot(0, this, [&] {
            m_window.reset();
            m_run.reset();
            m_delivery.reset();
            destroyed = true;
        });
    });

    QElapsedTimer timer;
    timer.start();
    // The run is started directly and the test waits for its own flag, because the run object is
    // gone by the time there is an end to wait for.
    m_run->start();
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 60000);
    // Far below the server's two-minute wait: the delivery was cut off, not waited out.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(peer.messages().isEmpty());
}

// A connection lost before the letter is complete leaves no doubt that the server does not have
// it, so trying again can't produce a duplicate. With one retry that makes two attempts.
void TestMailingRunSmtp::droppedConnectionIsRetried()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.dropDuringData = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    m_settings.retries = 1;
    // Cut in the middle of the letter, before its closing ".".
    m_letter->attachments = { bigAttachment() };
    setEntries({ u"a@example.com"_s });
    QVERIFY(runToEnd(60000));

    const QString s = stamp();
    const QStringList &report = m_window->report;
    QCOMPARE(report.count(u"> [%1] Отправка на: a@example.com"_s.arg(s)), 2);
    QVERIFY(report.contains(u"> [%1] Временная ошибка, повтор 1 из 1 через 30 с"_s.arg(s)));
    // Two attempts but one failure line: the first attempt ends in the line about the temporary
    // error, and failure is told after the last.
    QCOMPARE(report.count(u"> [%1] Отправка провалена"_s.arg(s)), 1);
    QCOMPARE(reportEnd(runEnd(0, 1)), runEnd(0, 1));
    // Two lost connections in a row stay below the three after which the run asks the user whether
    // to go on.
    QVERIFY(m_prompts->messages().isEmpty());
}

// Both rows save the letter and withhold the confirmation. One leaves the client to run into its
// reply timeout, the other closes the connection.
void TestMailingRunSmtp::letterTheServerMayHaveIsNotSentAgain_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("saved, then silent") << false;
    QTest::newRow("saved, then the connection cut") << true;
}

// The server kept the letter but never said so: the entry is not retried,
// loses its mark, and is told apart from failures in the report, the
// results file and the summary; "Отметить неудачные" leaves it alone.
void TestMailingRunSmtp::letterTheServerMayHaveIsNotSentAgain()
{
    QFETCH(bool, cut);
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.silentAfterSave = !cut;
    options.dropAfterSave = cut;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    // The silent row ends when this wait runs out, so it is kept to one second.
    m_settings.replyWaitMs = 1000;
    // Two retries are allowed on purpose: the single attempt checked below then comes from the
    // unknown outcome and not from a lack of retries.
    m_settings.retries = 2;
    setEntries({ u"a@example.com"_s });
    QVERIFY(runToEnd(60000));

    QCOMPARE(peer.messages().size(), 1);
    const QString s = stamp();
    const QStringList &report = m_window->report;
    QCOMPARE(report.count(u"> [%1] Отправка на: a@example.com"_s.arg(s)), 1);
    QVERIFY(!report.join(u'\n').contains(u"Временная ошибка"_s));
    QVERIFY(!report.contains(u"> [%1] Отправка провалена"_s.arg(s)));
    QCOMPARE(lastLines(5),
        QStringList({ u"> [%1] Результат: неизвестно (сервер мог принять письмо)"_s.arg(s), u">"_s,
            u"> [%1] Успешно отправлено: 0/1"_s.arg(s), u"> Неизвестно: 1 (сервер мог принять письмо)"_s,
            resultsLine() }));
    // The reason stands right before the outcome.
    const QString reason = report.at(report.size() - 6);
    QVERIFY2(reason.contains(u"мог принять письмо"_s), qPrintable(reason));
    QCOMPARE(checkMarks(), QList<bool> { false });
    QCOMPARE(m_run->unknownCount(), 1);
    QCOMPARE(m_run->sentCount(), 0);
    // An unknown outcome counts neither as sent nor as failed, so all three counters are checked
    // together.
    QVERIFY(!m_run->hasFailures());

    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    // Rows end in CRLF, and SkipEmptyParts drops the empty piece after the last one. Two rows
    // remain, and the entry is in the second.
    const QStringList rows = QString::fromUtf8(results.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QStringList row = rows.at(1).split(u';');
    QCOMPARE(row.at(1), u"a@example.com"_s);
    QCOMPARE(row.at(3), u"неизвестно (сервер мог принять письмо)"_s);
    QCOMPARE(row.at(4), u"1"_s);
}

// A 4xx answer to the letter's end says the server did not keep it: tried again.
void TestMailingRunSmtp::deferredLetterIsRetried()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.dataReply = u"451 4.3.0 Try again later"_s;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    m_settings.retries = 1;
    setEntries({ u"a@example.com"_s });
    QVERIFY(runToEnd(60000));

    const QString s = stamp();
    QCOMPARE(m_window->report.count(u"> [%1] Отправка на: a@example.com"_s.arg(s)), 2);
    QVERIFY(m_window->report.contains(u"> [%1] Временная ошибка, повтор 1 из 1 через 30 с"_s.arg(s)));
    QCOMPARE(reportEnd(runEnd(0, 1)), runEnd(0, 1));
    QCOMPARE(m_run->unknownCount(), 0);
    QVERIFY(m_run->hasFailures());
}

// A path that has become a folder still exists, so a check for existence alone would let the
// second row through.
void TestMailingRunSmtp::attachmentGoneDuringTheRun_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("removed") << false;
    QTest::newRow("a folder in its place") << true;
}

// The file goes while the first letter is on its way: that letter has it,
// every later one fails with the reason instead of going without it.
void TestMailingRunSmtp::attachmentGoneDuringTheRun()
{
    QFETCH(bool, folder);
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    const QString path = m_dir->filePath(u"прайс.pdf"_s);
    QFile file(path);
    // The write is checked against 8, the length of "%PDF-1.4", so a short write fails here and
    // not later as a puzzling result.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4") == 8);
    file.close();
    m_letter->attachments = { path };
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    bool removed = false;
    connect(m_delivery.get(), &Delivery::statusLine, this, [&](const QString &line) {
        if (line != u"Соединение установлено."_s || removed)
            return;
        // The flag turns true only if the whole change worked, in the folder row including the new
        // folder. It also keeps later connection lines from repeating the change.
        removed = QFile::remove(path) && (!folder || QDir().mkpath(path));
    });
    QVERIFY(runToEnd(60000));

    QVERIFY(removed);
    QCOMPARE(peer.messages().size(), 1);
    // Two parts are the text and the attachment: the first letter went out whole although its file
    // was removed during the conversation.
    QCOMPARE(peer.messages().first().summary.value(u"parts"_s).toArray().size(), 2);
    const QString reason = u"Вложение «%1» исчезло или стало папкой — письмо не отправлено"_s.arg(path);
    // The letters to b and c each give the reason, and the results table below has it once for
    // each of them too.
    QCOMPARE(m_window->report.count(reason), 2);
    QCOMPARE(m_window->report.count(u"> [%1] Отправка провалена"_s.arg(stamp())), 2);
    QCOMPARE(checkMarks(), (QList<bool> { true, false, false }));
    QCOMPARE(reportEnd(runEnd(1, 3)), runEnd(1, 3));
    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(results.readAll());
    QCOMPARE(table.count(u";ошибка;1;"_s + reason), 2);
    // In the folder row a folder now stands at this path, which QFile::remove would not delete. In
    // the other row there is nothing left to remove.
    QDir(path).removeRecursively();
}

// Another file under the same name goes out as it is now, and the report
// says so once.
void TestMailingRunSmtp::attachmentReplacedDuringTheRun()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    const QString path = m_dir->filePath(u"прайс.txt"_s);
    const auto write = [](const QString &name, const QByteArray &bytes) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(path, "old price"));
    m_letter->attachments = { path };
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    bool replaced = false;
    connect(m_delivery.get(), &Delivery::statusLine, this, [&](const QString &line) {
        if (line != u"Соединение установлено."_s || replaced)
            return;
        const QString other = m_dir->filePath(u"new.txt"_s);
        // Writing a second file and renaming it over the first puts a different file under the old
        // name; writing to the path itself would change the same file. The C function is used
        // because QFile::rename does not overwrite an existing target.
        replaced = write(other, "the new price list")
            && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
    });
    QVERIFY(runToEnd(60000));

    QVERIFY(replaced);
    const auto messages = peer.messages();
    QCOMPARE(messages.size(), 3);
    // Part 0 is the text of the letter and part 1 the attachment, whose size tells which file was
    // sent.
    const auto attachedSize = [&](int i) {
        return messages.at(i).summary.value(u"parts"_s).toArray().at(1).toObject().value(u"size"_s).toInt();
    };
    // "old price" has 9 bytes and "the new price list" has 18. The first letter carries the old
    // file, the two after the swap the new one.
    QCOMPARE(attachedSize(0), 9);
    QCOMPARE(attachedSize(1), 18);
    QCOMPARE(attachedSize(2), 18);
    const QString note
        = u"> Вложение «%1» заменено другим файлом во время рассылки: следующие письма уходят с "
          u"ним таким, каков он сейчас."_s.arg(path);
    // Two letters went out with the new file, yet the note appears once: it is tied to the change
    // and not to each letter.
    QCOMPARE(m_window->report.count(note), 1);
    QCOMPARE(reportEnd(runEnd(3, 3)), runEnd(3, 3));
}

// The user is asked about an unknown certificate at the first letter. The answer must hold for the
// second letter and be stored on disk for later runs.
void TestMailingRunSmtp::untrustedCertificateIsAcceptedOnce()
{
    QTemporaryDir certificates;
    QString error;
    // Without certificates there is nothing to test, so the test is skipped with the reason and
    // not failed.
    if (!SmtpTestPeer::makeCertificates(certificates.path(), &error))
        QSKIP(qPrintable(error));
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.tlsCert = certificates.filePath(u"server.pem"_s);
    options.tlsKey = certificates.filePath(u"server.key"_s);
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    CertificateTrustStore store(m_dir->filePath(u"trusted-certificates.json"_s));
    m_run->setTrustStore(&store);
    // One answer is queued for two letters. A second question would show up in the count of boxes
    // below.
    m_prompts->queueTrust(true);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    QVERIFY(runToEnd(60000));

    QCOMPARE(m_prompts->shown().size(), 1);
    const QString text = m_prompts->shown().first().text;
    // The box has to show the fingerprint of the certificate the peer really uses, since that is
    // what the user can compare.
    QVERIFY2(text.contains(SmtpTestPeer::certificateFingerprint(options.tlsCert)), qPrintable(text));
    QCOMPARE(peer.messages().size(), 2);
    for (const auto &message : peer.messages())
        QVERIFY(message.summary.value(u"starttls"_s).toBool());
    QCOMPARE(m_run->sentCount(), 2);
    // A second store reads the same file, which proves that the pin was written out and is not
    // just held in memory. The pin is looked up by host and port together.
    CertificateTrustStore saved(store.path());
    QVERIFY(saved.load());
    QVERIFY(!saved.pinFor(u"127.0.0.1"_s, peer.port()).isEmpty());
}

void TestMailingRunSmtp::connectionsAreOpenAtOnce()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    // The delay of 0.2 s per reply stretches each conversation so that all four overlap. With
    // instant replies one could end before the next began, and the peak would be lower.
    options.replyDelaySeconds = 0.2;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    useConnections(4);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s,
        u"e@example.com"_s, u"f@example.com"_s, u"g@example.com"_s, u"h@example.com"_s });
    QVERIFY(runToEnd(60000));
    QCOMPARE(m_run->sentCount(), 8);
    QCOMPARE(peer.messages().size(), 8);
    // Four conversations at the same time, all on this one thread.
    QCOMPARE(peer.peakSessions(), 4);
    QCOMPARE(m_run->connectionCount(), 4);
}

// Stop with three silent conversations open. All of them have to end inside the call to
// requestStop, and the fourth entry is never begun.
void TestMailingRunSmtp::stopCutsOffEveryConnectionAtOnce()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.silentAfterGreeting = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    m_settings.replyWaitMs = 120000;
    useConnections(3);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s });
    int connected = 0;
    int finished = 0;
    // The run starts before the signals are hooked because the second and third delivery don't
    // exist until the factory has made them. The connection lines come later, from the event loop.
    m_run->start();
    for (Delivery *delivery : *m_made) {
        connect(delivery, &Delivery::statusLine, this,
            [&](const QString &line) { connected += line == u"Соединение установлено."_s; });
        connect(delivery, &Delivery::finished, this, [&] { ++finished; });
    }
    QCOMPARE(m_made->size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(connected, 3, 20000);
    QCOMPARE(peer.peakSessions(), 3);

    m_run->requestStop();
    // Every transfer ended within the Stop command itself.
    QCOMPARE(finished, 3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->isActive(), 10000);
    // Three entries were cut off and one was waiting. All four keep their marks, so the next run
    // covers the whole list.
    QCOMPARE(m_window->report.count(u"Отправка прервана пользователем."_s), 3);
    QVERIFY(peer.messages().isEmpty());
    QCOMPARE(checkMarks(), (QList<bool> { true, true, true, true }));
}

// The server takes two sessions and answers further ones with 421. The run must go down from four
// connections to two and still deliver all six letters.
void TestMailingRunSmtp::tooManyConnectionsLowersTheCount()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.replyDelaySeconds = 0.1;
    options.maxSessions = 2;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    // With no retries allowed, a refused connection that used up an attempt would turn into a
    // failed letter.
    m_settings.retries = 0;
    useConnections(4);
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s,
        u"e@example.com"_s, u"f@example.com"_s });
    QVERIFY(runToEnd(60000));

    // No letter failed, though no retries were allowed: the refused ones
    // went again over the connections the server takes.
    QCOMPARE(m_run->sentCount(), 6);
    QCOMPARE(peer.messages().size(), 6);
    QCOMPARE(m_run->connectionCount(), 2);
    const QString report = m_window->report.join(u'\n');
    QVERIFY2(report.contains(u"421"_s), qPrintable(report));
    QVERIFY(report.contains(u"дальше не больше 2 одновременно"_s));
    QVERIFY(!report.contains(u"Отправка провалена"_s));
    QVERIFY(m_prompts->messages().isEmpty());
}

void TestMailingRunSmtp::wrongPasswordIsTriedOnce_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
}

// A wrong password is sent once, not once per address: the first refusal
// stops the run with one box, and every entry stays to be sent. With several
// connections, each one already under way signs in once at most.
void TestMailingRunSmtp::wrongPasswordIsTriedOnce()
{
    QFETCH(int, connections);
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.authUser = u"user"_s;
    options.authPassword = u"right"_s;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    // The peer is given no certificate here, so the sign-in goes over a plain connection.
    m_settings.security = ConnectionSecurity::None;
    m_settings.useAuthentication = true;
    m_settings.login = u"user"_s;
    m_settings.password = u"wrong"_s;
    m_settings.passwordAgain = u"wrong"_s;
    // The row with one connection leaves the factory unset and uses the fixture's own delivery.
    if (connections > 1)
        useConnections(connections);
    QStringList entries;
    // Twenty addresses are far more than the four connections, so a sign-in repeated per address
    // would go well over the limit checked below.
    for (int i = 0; i < 20; ++i)
        entries << u"r%1@example.com"_s.arg(i);
    setEntries(entries);
    QVERIFY(runToEnd(60000));

    if (connections == 1)
        QCOMPARE(peer.authAttempts(), 1);
    else
        QVERIFY2(peer.authAttempts() >= 1 && peer.authAttempts() <= connections,
            qPrintable(QString::number(peer.authAttempts())));
    QCOMPARE(m_prompts->messages(),
        QStringList {
            u"Сервер не принял логин или пароль — рассылка остановлена; исправьте пароль и продолжите"_s });
    QVERIFY(!m_run->isActive());
    QVERIFY(peer.messages().isEmpty());
    // Parentheses build a list of twenty true values; in braces the two arguments would be read as
    // elements.
    QCOMPARE(checkMarks(), QList<bool>(20, true));
    QVERIFY2(m_window->report.join(u'\n').contains(u"535"_s), qPrintable(m_window->report.join(u'\n')));
}

// A server that greets and then drops every connection in the middle of the
// letter: after the third the user is asked, and No stops the run with the
// rest still to be sent.
void TestMailingRunSmtp::serverThatDropsEveryLetterAsksWhetherToGoOn()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.dropDuringData = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_settings.smtpPort = peer.port();
    m_settings.retries = 1;
    m_letter->attachments = { bigAttachment() };
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s,
        u"e@example.com"_s });
    // Queues the No. The question must come up by itself during the run, after the third lost
    // connection.
    m_prompts->queueYesNo(false);
    QVERIFY(runToEnd(60000));

    QStringList questions;
    // shown() holds boxes of different kinds, so the questions are picked out by kind before they
    // are counted.
    for (const FakePrompter::Shown &shown : m_prompts->shown()) {
        if (shown.kind == FakePrompter::Shown::YesNo)
            questions << shown.text;
    }
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().startsWith(
                 u"Три попытки подряд не удалось связаться с SMTP-сервером 127.0.0.1 (порт %1): "_s.arg(
                     peer.port())),
        qPrintable(questions.first()));
    const QString report = m_window->report.join(u'\n');
    // Each attempt writes this heading, retries included. Three attempts for five entries show
    // that the run stopped right at the question.
    QCOMPARE(report.count(u"Отправка на: "_s), 3);
    QVERIFY2(report.contains(u"Рассылка остановлена: сервер не отвечает."_s), qPrintable(report));
    QCOMPARE(checkMarks(), QList<bool>(5, true));
    QVERIFY(peer.messages().isEmpty());
    QVERIFY(m_prompts->messages().isEmpty());
}

// The guiless main sets up a QCoreApplication, which gives the sockets and timers an event loop
// without a display.
QTEST_GUILESS_MAIN(TestMailingRunSmtp)
#include "TestMailingRunSmtp.moc"
