// SPDX-License-Identifier: GPL-3.0-or-later
// The mailing run with its real delivery, against the test SMTP peer.
#include "RunFixture.h"
#include "SmtpDelivery.h"
#include "SmtpTestPeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

// Drives a whole mailing run through the real SMTP delivery and compares what the host was told
// with what the peer received. The fixture supplies the host, the delivery and the run, and each
// test starts its own peer, hands its port to the host and fills in the entries before calling
// start(). That call returns once the run is over, so the checks follow it directly. Anything that
// must happen in mid-run, such as a stop or a close, is therefore hooked to the delivery's status
// lines beforehand.
class TestMailingRunSmtp : public QObject, private RunFixture<SmtpDelivery>
{
    Q_OBJECT

private slots:
    void init();
    void runOverTheList();
    void stopTakesEffectDuringADelivery();
    void unreachableServerEndsTheRun();
    void confirmedCloseCutsOffASilentServer();
};

// Qt Test calls this before each test function, so no test sees the report, prompts or check marks
// of the one before.
void TestMailingRunSmtp::init()
{
    resetRun();
}

void TestMailingRunSmtp::runOverTheList()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    options.refuseRecipients = { u"refused@example.com"_s };
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));

    m_host->port = QString::number(peer.port());
    m_host->subjectText = u"Новости"_s;
    m_host->authorFullName = u"Отдел продаж"_s;
    // Six entries with row 1 unchecked leave five to process: a plain address, a malformed one,
    // one with a display name, one the peer refuses, and a last one showing that the run goes on
    // after a refusal.
    m_host->setEntries(
        { u"first@example.com"_s, u"skipped@example.com"_s, u"not an address"_s,
            u"ivan@example.com[Иван Петров]"_s, u"refused@example.com"_s, u"last@example.com"_s },
        { 1 });

    m_run->start();

    const QString s = stamp();
    // The 31 lines are 7 for each of the three sent entries, 1 for the malformed one, 8 for the
    // refused one and 1 for the final total.
    QCOMPARE(m_host->report.size(), 31);
    const QStringList firstEntry = QStringList { u"> [%1] Отправка на: first@example.com"_s.arg(s) }
        + smtpLines() + QStringList { u"> [%1] Отправка произведена успешно"_s.arg(s), u">"_s };
    QCOMPARE(m_host->report.mid(0, 7), firstEntry);
    QCOMPARE(m_host->report.at(7), u"> [%1] Отправка на: not an address"_s.arg(s));
    QCOMPARE(m_host->report.at(8), u"> [%1] Отправка на: ivan@example.com[Иван Петров]"_s.arg(s));
    QCOMPARE(m_host->report.at(15), u"> [%1] Отправка на: refused@example.com"_s.arg(s));
    QCOMPARE(m_host->report.mid(16, 4), smtpLines());
    // The server's refusal is told right before the outcome.
    QVERIFY2(m_host->report.at(20).contains(u"550"_s), qPrintable(m_host->report.at(20)));
    QCOMPARE(m_host->report.at(21), u"> [%1] Отправка провалена"_s.arg(s));
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 3/4"_s.arg(s));
    // The refused entry loses its check mark, while the malformed one keeps it although nothing
    // was sent to it.
    QCOMPARE(m_host->checkMarks(), (QList<bool> { true, false, true, true, false, true }));
    // The first number is the entry's place in the full list, so the skipped row leaves a gap
    // between 1 and 3. The second matches the entries still checked: 5 until the refusal clears
    // one, then 4, which gives 6/4 for the last entry and 3/4 in the final total.
    QCOMPARE(m_host->titleHistory.mid(0, 5),
        (QStringList {
            u"Отсылка 1/5"_s, u"Отсылка 3/5"_s, u"Отсылка 4/5"_s, u"Отсылка 5/5"_s, u"Отсылка 6/4"_s }));
    QVERIFY(m_host->progressMaximum > 0);
    QCOMPARE(m_host->progressPositions.last(), 0);

    const auto received = peer.messages();
    QCOMPARE(received.size(), 3);
    QStringList to;
    for (const auto &message : received) {
        to << message.summary.value(u"to"_s).toString();
        QCOMPARE(message.summary.value(u"subject"_s).toString(), u"Новости"_s);
        QCOMPARE(message.summary.value(u"from"_s).toString(), u"Отдел продаж <author@example.com>"_s);
        // Each message carries a single envelope recipient, so no addressee shares a delivery with
        // another.
        QCOMPARE(message.summary.value(u"rcpt_tos"_s).toArray().size(), 1);
    }
    QCOMPARE(to,
        (QStringList { u"first@example.com"_s, u"Иван Петров <ivan@example.com>"_s, u"last@example.com"_s }));
}

void TestMailingRunSmtp::stopTakesEffectDuringADelivery()
{
    SmtpTestPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.errorText()));
    m_host->port = QString::number(peer.port());
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    // Stop as soon as the first delivery reports its connection, as the
    // Stop button would while the window waits for the delivery.
    connect(m_delivery.get(), &Delivery::statusLine, this, [this](const QString &line) {
        if (line == u"Connected."_s)
            m_run->requestStop();
    });
    m_run->start();
    // The stop does not break the delivery under way: the first message still arrives, and the
    // second entry is not started.
    QCOMPARE(peer.messages().size(), 1);
    const QString s = stamp();
    QCOMPARE(m_host->report.mid(m_host->report.size() - 3),
        (QStringList { u"> Отсылка писем прервана пользователем"_s, u">"_s,
            u"> [%1] Успешно отправлено: 1/3"_s.arg(s) }));
}

void TestMailingRunSmtp::unreachableServerEndsTheRun()
{
    // The port of a peer that has gone: the connection is refused.
    SmtpTestPeer gone;
    QVERIFY2(gone.start(), qPrintable(gone.errorText()));
    const quint16 port = gone.port();
    // Starting and then stopping a peer yields a port number that was free a moment ago, with
    // nothing listening on it now.
    gone.stop();

    m_host->port = QString::number(port);
    m_host->title = u"Tarnwick"_s;
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_run->start();

    // One prompt for two entries shows that the run gives up at the first failed connection
    // instead of repeating the message for each address.
    QCOMPARE(m_host->prompts.messages().size(), 1);
    const QString message = m_host->prompts.messages().first();
    QVERIFY2(message.startsWith(u"Не удалось связаться с SMTP-сервером 127.0.0.1 (порт %1): "_s.arg(port)),
        qPrintable(message));
    QVERIFY(!m_run->state().SendingActive);
    QCOMPARE(m_host->report.last(), u"> [%1] Успешно отправлено: 0/2"_s.arg(stamp()));
    QCOMPARE(m_host->title, u"Tarnwick"_s);
    QCOMPARE(m_host->status, u" Готово"_s);
    // Unlike a refused recipient, an unreachable server says nothing about the address, so both
    // entries stay checked for another run.
    QCOMPARE(m_host->checkMarks(), (QList<bool> { true, true }));
}

void TestMailingRunSmtp::confirmedCloseCutsOffASilentServer()
{
    SmtpTestPeer peer;
    SmtpTestPeer::Options options;
    // The peer greets and then falls silent, so the delivery is left waiting for a reply that does
    // not come.
    options.silentAfterGreeting = true;
    QVERIFY2(peer.start(options), qPrintable(peer.errorText()));
    m_host->port = QString::number(peer.port());
    m_host->waitTime = u"120000"_s;
    m_host->setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    // The answer to the close question has to be queued before start(), because closeQuery() runs
    // while start() is still on the stack.
    m_host->prompts.queueYesNo(true);
    QSignalSpy confirmed(m_run.get(), &MailingRun::closeConfirmed);
    connect(m_delivery.get(), &Delivery::statusLine, this, [this](const QString &line) {
        // The zero timer lets the status line handler return first; closeQuery() then runs from
        // the event loop that turns while the delivery waits.
        if (line == u"Connected."_s)
            QTimer::singleShot(0, m_run.get(), [this] { m_run->closeQuery(); });
    });

    QElapsedTimer timer;
    timer.start();
    m_run->start();

    // Far below the server's two-minute wait: the close cut the delivery off.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(confirmed.size(), 1);
    const QString s = stamp();
    // The delivery that was cut off counts as failed and its entry drops out of the total, hence
    // 0/1 for a list of two.
    QCOMPARE(m_host->report.mid(m_host->report.size() - 6),
        (QStringList { u"Отправка прервана: программа закрывается."_s, u"> [%1] Отправка провалена"_s.arg(s),
            u">"_s, u"> Отсылка писем прервана пользователем"_s, u">"_s,
            u"> [%1] Успешно отправлено: 0/1"_s.arg(s) }));
    QVERIFY(m_host->prompts.messages().isEmpty());
}

QTEST_GUILESS_MAIN(TestMailingRunSmtp)
#include "TestMailingRunSmtp.moc"
