// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessTokenSource.h"
#include "BearerTokenLogin.h"
#include "FakeDelivery.h"
#include "RunFixture.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

// Hands out "tok-1", "tok-2", ... from the event loop; a refused token is
// renewed as long as renewals lasts, and expired ends every answer.
class FakeTokenSource : public AccessTokenSource
{
public:
    int issued = 0;
    int renewals = 1;
    bool expired = false;
    // Answers before the sign-in expires.
    int validAnswers = 1'000;

    void requestToken(QObject *context, std::function<void(const Answer &)> done) override
    {
        QTimer::singleShot(0, context, [this, done] {
            if (expired || validAnswers-- <= 0)
                done({ {},
                    u"Вход через Тест больше не действует — войдите заново (Сервис → Настройки → Войти…)"_s,
                    true });
            else
                done({ u"tok-%1-long-enough"_s.arg(m_current), {}, false });
        });
    }
    bool tokenRefused(const QString &) override
    {
        if (renewals-- <= 0)
            return false;
        ++m_current;
        return true;
    }

private:
    int m_current = 1;
};

DeliveryOutcome refusedLogin(const QString &token)
{
    DeliveryOutcome outcome(DeliveryOutcome::Failed,
        u"Сервер не принял логин или пароль: 535 5.7.8 token %1 not accepted"_s.arg(token));
    outcome.replyCode = 535;
    return outcome;
}

} // namespace

// The run with a sign-in through the browser: a token before each delivery,
// one renewal after the server refuses it, and a sign-in the provider no
// longer accepts ends the run before the next letter.
class TestMailingRunOAuth : public QObject, private RunFixture<FakeDelivery>
{
    Q_OBJECT

private slots:
    void init();
    void refusedTokenIsRenewedOnce();
    void secondRefusalStopsTheRun();
    void expiredSignInEndsTheRunBeforeTheNextLetter_data();
    void expiredSignInEndsTheRunBeforeTheNextLetter();

private:
    FakeTokenSource m_tokens;
};

void TestMailingRunOAuth::init()
{
    resetRun();
    m_tokens = FakeTokenSource();
    m_settings.useOAuth = true;
    m_settings.login = u"author@example.com"_s;
    m_settings.oauthRefreshToken = u"stored"_s;
    BearerTokenLogin::install(*m_run, m_settings, m_tokens);
}

void TestMailingRunOAuth::refusedTokenIsRenewedOnce()
{
    setEntries({ u"a@example.com"_s });
    m_delivery->firstScripts[u"a@example.com"_s] = { { refusedLogin(u"tok-1-long-enough"_s) } };
    QVERIFY(runToEnd());
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_delivery->requests.at(0).bearerToken, u"tok-1-long-enough"_s);
    QCOMPARE(m_delivery->requests.at(1).bearerToken, u"tok-2-long-enough"_s);
    QVERIFY(m_delivery->requests.at(0).useAuthentication);
    QVERIFY(m_delivery->requests.at(0).password.isEmpty());
    QCOMPARE(m_run->sentCount(), 1);
    const QString report = m_window->report.join(u'\n');
    QVERIFY2(!report.contains(u"tok-1"_s), qPrintable(report));
    QVERIFY2(report.contains(u"ключ обновляется"_s), qPrintable(report));
}

// The renewed token refused too: the run stops there, and the letter, which
// never went out, stays to be sent.
void TestMailingRunOAuth::secondRefusalStopsTheRun()
{
    setEntries({ u"a@example.com"_s, u"b@example.com"_s });
    m_delivery->firstScripts[u"a@example.com"_s]
        = { { refusedLogin(u"tok-1-long-enough"_s) }, { refusedLogin(u"tok-2-long-enough"_s) } };
    QVERIFY(runToEnd());
    QCOMPARE(m_delivery->requests.size(), 2);
    QCOMPARE(m_run->sentCount(), 0);
    QCOMPARE(m_prompts->messages(),
        QStringList {
            u"Сервер не принял логин или пароль — рассылка остановлена; исправьте пароль и продолжите"_s });
    QCOMPARE(checkMarks(), (QList<bool> { true, true }));
    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(results.readAll()).count(u"прервано"_s), 2);
}

void TestMailingRunOAuth::expiredSignInEndsTheRunBeforeTheNextLetter_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    // The connections waiting for a token all hear the refusal: one box.
    QTest::newRow("three connections") << 3;
}

void TestMailingRunOAuth::expiredSignInEndsTheRunBeforeTheNextLetter()
{
    QFETCH(int, connections);
    m_settings.connections = connections;
    std::vector<FakeDelivery *> deliveries { m_delivery.get() };
    m_run->setDeliveryFactory([&deliveries] {
        auto fake = std::make_unique<FakeDelivery>();
        deliveries.push_back(fake.get());
        return std::unique_ptr<Delivery>(std::move(fake));
    });
    setEntries({ u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s });
    m_tokens.validAnswers = 1;
    QVERIFY(runToEnd());
    qsizetype sent = 0;
    for (const FakeDelivery *delivery : deliveries)
        sent += delivery->requests.size();
    QCOMPARE(sent, 1);
    QCOMPARE(m_run->sentCount(), 1);
    const QString message
        = u"Вход через Тест больше не действует — войдите заново (Сервис → Настройки → Войти…)"_s;
    QCOMPARE(m_prompts->messages(), QStringList { message });
    QVERIFY(m_window->report.contains(message));
    QFile results(resultsPath());
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(results.readAll());
    QCOMPARE(rows.count(u"отправлено"_s), 1);
    QCOMPARE(rows.count(u"прервано"_s), 2);
}

QTEST_GUILESS_MAIN(TestMailingRunOAuth)
#include "TestMailingRunOAuth.moc"
