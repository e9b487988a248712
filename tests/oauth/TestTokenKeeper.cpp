// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailSettings.h"
#include "OAuthProvider.h"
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
    void revokedSignInAsksToSignInAgain_data();
    void revokedSignInAsksToSignInAgain();
    void providerInSentences_data();
    void providerInSentences();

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

void TestTokenKeeper::revokedSignInAsksToSignInAgain_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("message");
    // A provider of one's own is named as such, with its address.
    QTest::newRow("window")
        << QString()
        << u"Вход через своего поставщика (127.0.0.1) больше не действует — войдите заново "
           "(Сервис → Настройки → Войти…)"_s;
    QTest::newRow("tarnwick-send")
        << u"tarnwick-send --sign-in --oauth custom --login me@example.ru"_s
        << u"Вход через своего поставщика (127.0.0.1) больше не действует — войдите заново "
           "(tarnwick-send --sign-in --oauth custom --login me@example.ru)"_s;
}

void TestTokenKeeper::revokedSignInAsksToSignInAgain()
{
    QFETCH(QString, place);
    QFETCH(QString, message);
    TokenKeeper keeper(m_settings);
    if (!place.isEmpty())
        keeper.setSignInPlace(place);
    QSignalSpy revoked(&keeper, &TokenKeeper::signInRevoked);
    QVERIFY(!ask(keeper).token.isEmpty());
    QVERIFY(revoked.isEmpty());
    m_provider->revokeAll();
    // The current token is refused: the renewal finds the sign-in revoked.
    QVERIFY(keeper.tokenRefused(ask(keeper).token));
    const AccessTokenSource::Answer answer = ask(keeper);
    QVERIFY(answer.token.isEmpty());
    QVERIFY(answer.signInExpired);
    QCOMPARE(answer.message, message);
    // Those who show the sign-in's status hear which sign-in ended.
    QCOMPARE(revoked.size(), 1);
    QCOMPARE(revoked.first().first().toString(), m_settings.oauthRefreshToken);
}

void TestTokenKeeper::providerInSentences_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("authorizeUrl");
    QTest::addColumn<QString>("name");
    QTest::newRow("Яндекс") << u"yandex"_s << QString() << u"Яндекс"_s;
    QTest::newRow("Gmail") << u"google"_s << QString() << u"Gmail"_s;
    QTest::newRow("own, with its address") << u"custom"_s << u"https://auth.example.org/authorize"_s
                                           << u"своего поставщика (auth.example.org)"_s;
    QTest::newRow("own, no address yet") << u"custom"_s << QString() << u"своего поставщика"_s;
}

// «Вход через Другой» reads oddly: the user's own provider is named as such.
void TestTokenKeeper::providerInSentences()
{
    QFETCH(QString, provider);
    QFETCH(QString, authorizeUrl);
    QFETCH(QString, name);
    MailSettings settings;
    settings.oauthProvider = provider;
    settings.oauthAuthorizeUrl = authorizeUrl;
    QCOMPARE(OAuthProvider::fromSettings(settings).nameInSentence(), name);
    QCOMPARE(TokenKeeper::signInExpiredMessage(name, TokenKeeper::windowSignInPlace()),
        u"Вход через %1 больше не действует — войдите заново (Сервис → Настройки → Войти…)"_s.arg(name));
}

QTEST_GUILESS_MAIN(TestTokenKeeper)
#include "TestTokenKeeper.moc"
