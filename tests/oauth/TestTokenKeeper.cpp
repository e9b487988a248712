// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailSettings.h"
#include "SignInFixture.h"
#include "TokenKeeper.h"

using namespace Qt::StringLiterals;

// The keeper against the test provider: it renews before the token runs
// out, once after a refusal, and says so when the sign-in is revoked.
class TestTokenKeeper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void renewsShortlyBeforeExpiry();
    void renewsOnceAfterARefusal();
    void revokedSignInAsksToSignInAgain();

private:
    AccessTokenSource::Answer ask(TokenKeeper &keeper);

    std::unique_ptr<OAuthTestProvider> m_provider;
    MailSettings m_settings;
};

void TestTokenKeeper::init()
{
    m_provider = std::make_unique<OAuthTestProvider>();
    OAuthTestProvider::Options options;
    options.accessLifetimeSeconds = 2;
    QVERIFY2(m_provider->start(options), qPrintable(m_provider->errorText()));
    SignInRun signIn;
    signIn.run(testProvider(*m_provider), QString());
    QVERIFY2(signIn.failed.isEmpty(), qPrintable(signIn.failure()));
    m_settings = MailSettings();
    m_settings.useOAuth = true;
    m_settings.oauthProvider = u"custom"_s;
    m_settings.oauthAuthorizeUrl = m_provider->authorizeUrl().toString();
    m_settings.oauthTokenUrl = m_provider->tokenUrl().toString();
    m_settings.oauthClientId = u"tarnwick-test"_s;
    m_settings.oauthRefreshToken = signIn.grant().refreshToken;
}

void TestTokenKeeper::cleanup()
{
    m_provider.reset();
}

AccessTokenSource::Answer TestTokenKeeper::ask(TokenKeeper &keeper)
{
    QList<AccessTokenSource::Answer> answers;
    keeper.requestToken(
        this, [&answers](const AccessTokenSource::Answer &answer) { answers.append(answer); });
    // Never from inside the request itself.
    if (!answers.isEmpty())
        return { {}, u"answered inside requestToken()"_s, false };
    for (int i = 0; i < 400 && answers.isEmpty(); ++i)
        QTest::qWait(50);
    return answers.value(0, { {}, u"no answer within 20 s"_s, false });
}

void TestTokenKeeper::renewsShortlyBeforeExpiry()
{
    TokenKeeper keeper(m_settings);
    const AccessTokenSource::Answer first = ask(keeper);
    QVERIFY2(!first.token.isEmpty(), qPrintable(first.message));
    // Still fresh: the same one, no request to the provider.
    QCOMPARE(ask(keeper).token, first.token);
    QCOMPARE(m_provider->grants().count(u"refresh_token ok"_s), 1);
    // Past half of its two seconds: renewed.
    QTest::qWait(1200);
    const AccessTokenSource::Answer second = ask(keeper);
    QVERIFY(!second.token.isEmpty());
    QVERIFY(second.token != first.token);
    QCOMPARE(m_provider->grants().count(u"refresh_token ok"_s), 2);
}

void TestTokenKeeper::renewsOnceAfterARefusal()
{
    TokenKeeper keeper(m_settings);
    const QString first = ask(keeper).token;
    QVERIFY(keeper.tokenRefused(first));
    const QString renewed = ask(keeper).token;
    QVERIFY(!renewed.isEmpty() && renewed != first);
    // The renewed token refused as well: another renewal would not help.
    QVERIFY(!keeper.tokenRefused(renewed));
}

void TestTokenKeeper::revokedSignInAsksToSignInAgain()
{
    TokenKeeper keeper(m_settings);
    QVERIFY(!ask(keeper).token.isEmpty());
    m_provider->revokeAll();
    // The current token is refused: the renewal finds the sign-in revoked.
    QVERIFY(keeper.tokenRefused(ask(keeper).token));
    const AccessTokenSource::Answer answer = ask(keeper);
    QVERIFY(answer.token.isEmpty());
    QVERIFY(answer.signInExpired);
    // A provider of one's own is named by its address.
    QCOMPARE(answer.message,
        u"Вход через 127.0.0.1 больше не действует — войдите заново (Сервис → Настройки → Войти…)"_s);
    QCOMPARE(TokenKeeper::signInExpiredMessage(OAuthProvider::find(u"yandex"_s).title),
        u"Вход через Яндекс больше не действует — войдите заново (Сервис → Настройки → Войти…)"_s);
}

QTEST_GUILESS_MAIN(TestTokenKeeper)
#include "TestTokenKeeper.moc"
