// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailSettings.h"
#include "RunComposition.h"
#include "SettingsSnapshot.h"
#include "SettingsStore.h"
#include "SignInFixture.h"
#include "TemporarySettingsHome.h"
#include "TokenKeeper.h"

#include <QFile>

using namespace Qt::StringLiterals;

// The composition both programs build their runs from keeps the sign-in's
// refresh token in the settings file as the provider changes or ends it.
class TestRunComposition : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replacedRefreshTokenIsStored();
    void endedSignInIsForgotten();

private:
    AccessTokenSource::Answer ask(TokenKeeper &keeper);
    MailSettings stored() const;

    std::unique_ptr<TemporarySettingsHome> m_home;
    std::unique_ptr<OAuthTestProvider> m_provider;
    QString m_path;
    // The composition changes this object while a test runs, so the tests read the new refresh
    // token from here.
    MailSettings m_settings;
};

// Runs before each test, so each starts with a fresh provider and a sign-in of its own; one test
// ends the sign-in and must not affect the other.
void TestRunComposition::init()
{
    m_home = std::make_unique<TemporarySettingsHome>();
    QVERIFY(m_home->isValid());
    m_provider = std::make_unique<OAuthTestProvider>();
    OAuthTestProvider::Options options;
    // With this on, a refresh yields a new refresh token in place of the old one, which
    // replacedRefreshTokenIsStored depends on.
    options.rotateRefresh = true;
    QVERIFY2(m_provider->start(options), qPrintable(m_provider->errorText()));
    SignInRun signIn;
    // A complete sign-in against the test provider, because the keeper can only refresh with a
    // token that this provider has issued.
    signIn.run(testProvider(*m_provider), QString());
    QVERIFY2(signIn.failed.isEmpty(), qPrintable(signIn.failure()));

    m_settings = MailSettings();
    m_settings.useOAuth = true;
    m_settings.login = u"me@example.ru"_s;
    m_settings.oauthProvider = u"custom"_s;
    m_settings.oauthAuthorizeUrl = m_provider->authorizeUrl().toString();
    m_settings.oauthTokenUrl = m_provider->tokenUrl().toString();
    m_settings.oauthClientId = u"tarnwick-test"_s;
    m_settings.oauthRefreshToken = signIn.grant().refreshToken;
    m_settings.subject = u"Тема"_s;
    m_path = m_home->root() + u"/tarnwick.ini"_s;
    SettingsSnapshot snapshot;
    // The file starts out equal to the settings in memory, so a later difference comes from the
    // composition.
    snapshot.mail = m_settings;
    snapshot.recipients = QStringList { u"a@example.com"_s };
    QString error;
    QVERIFY2(SettingsStore(m_path).save(snapshot, &error), qPrintable(error));
}

void TestRunComposition::cleanup()
{
    m_provider.reset();
    m_home.reset();
}

AccessTokenSource::Answer TestRunComposition::ask(TokenKeeper &keeper)
{
    QList<AccessTokenSource::Answer> answers;
    keeper.requestToken(
        this, [&answers](const AccessTokenSource::Answer &answer) { answers.append(answer); });
    // Waits at most 400 times 50 ms, which is 20 s. qWait keeps the event loop running so that
    // network replies can arrive; an answer given at once skips the loop.
    for (int i = 0; i < 400 && answers.isEmpty(); ++i)
        QTest::qWait(50);
    // Without an answer the fallback has an empty token and signInExpired false, so a timeout
    // fails both tests instead of passing for an ended sign-in.
    return answers.value(0, { {}, u"no answer within 20 s"_s, false });
}

MailSettings TestRunComposition::stored() const
{
    SettingsSnapshot snapshot;
    // A file that cannot be loaded gives default settings, so callers also compare a field that is
    // known to be filled.
    if (!SettingsStore(m_path).load(&snapshot))
        return {};
    return snapshot.mail;
}

void TestRunComposition::replacedRefreshTokenIsStored()
{
    // Copied before the composition exists, as the value in m_settings is about to be replaced.
    const QString first = m_settings.oauthRefreshToken;
    RunComposition composition(m_path, m_settings);
    QStringList errors;
    composition.setStoreErrorHandler([&errors](const QString &error) { errors << error; });

    // Asking for an access token makes the keeper use the refresh token, and that is what brings
    // the replacement.
    const AccessTokenSource::Answer answer = ask(composition.tokens());
    QVERIFY2(!answer.token.isEmpty(), qPrintable(answer.message));
    QVERIFY(errors.isEmpty());
    // The provider handed out a new one and ended the old: both the applied
    // settings and the file have the new one, sealed; the rest is as it was.
    const QString replaced = m_settings.oauthRefreshToken;
    QVERIFY(!replaced.isEmpty() && replaced != first);
    const MailSettings onDisk = stored();
    QCOMPARE(onDisk.oauthRefreshToken, replaced);
    QCOMPARE(onDisk.subject, u"Тема"_s);
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Looks at the raw bytes: loading gives the token back, but its plain text must not stand in
    // the file.
    QVERIFY(!file.readAll().contains(replaced.toUtf8()));
}

void TestRunComposition::endedSignInIsForgotten()
{
    RunComposition composition(m_path, m_settings);
    // Revoked only after the composition has taken the settings, so the keeper learns of it from
    // the provider's refusal.
    m_provider->revokeAll();
    const AccessTokenSource::Answer answer = ask(composition.tokens());
    QVERIFY(answer.token.isEmpty());
    QVERIFY(answer.signInExpired);
    QVERIFY(m_settings.oauthRefreshToken.isEmpty());
    QVERIFY(stored().oauthRefreshToken.isEmpty());
    // Shows that the file was really loaded: a failed load would also give an empty refresh token,
    // but an empty login with it.
    QCOMPARE(stored().login, u"me@example.ru"_s);
}

QTEST_GUILESS_MAIN(TestRunComposition)
#include "TestRunComposition.moc"
