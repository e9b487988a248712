// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignInFixture.h"

#include <QTcpServer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// The browser's address with one parameter changed (an empty value drops it).
QUrl withParameter(const QUrl &url, const QString &key, const QString &value)
{
    // The old value is removed first because addQueryItem() appends: without that the address
    // would carry the key twice.
    QUrlQuery query(url);
    query.removeAllQueryItems(key);
    if (!value.isEmpty())
        query.addQueryItem(key, value);
    QUrl changed = url;
    changed.setQuery(query);
    return changed;
}

} // namespace

// The sign-in end to end against the test provider, the test being the
// browser: the tokens come back, and every way it can fail ends with a
// Russian message that says so.
class TestOAuthSignIn : public QObject
{
    Q_OBJECT

private slots:
    void signsInWithPkceAndState();
    void failures_data();
    void failures();
    void noAnswerEndsAtTheTimeLimit();
    void exactRedirectAnswersOnTheFixedPort();
    void busyFixedPortIsNamed();
};

void TestOAuthSignIn::signsInWithPkceAndState()
{
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    SignInRun signIn;
    signIn.run(testProvider(provider), QString());
    // Checked before grant() is used, so that a failed sign-in shows its own message.
    QVERIFY2(signIn.failed.isEmpty(), qPrintable(signIn.failure()));
    QCOMPARE(signIn.succeeded.size(), 1);

    const OAuthSignIn::Grant grant = signIn.grant();
    QVERIFY(provider.issuedAccessTokens().contains(grant.accessToken));
    // The test provider's refresh tokens carry "/", "+" and "=": all arrive.
    QVERIFY2(grant.refreshToken.startsWith(u"rt-"_s) && grant.refreshToken.endsWith(u"/+="_s),
        qPrintable(grant.refreshToken));
    // A lower bound and not an exact time, since the clock moves while the sign-in runs.
    QVERIFY(grant.accessExpires > QDateTime::currentDateTime().addSecs(3000));
    // One entry in the list means that the code was exchanged once and no renewal followed.
    QCOMPARE(provider.grants(), QStringList { u"authorization_code ok"_s });

    const QUrlQuery sent(signIn.opened);
    QCOMPARE(sent.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    // S256 gives a 32-byte hash. In base64url without padding its 256 bits take 43 characters of 6
    // bits each.
    QCOMPARE(sent.queryItemValue(u"code_challenge"_s).size(), 43);
    QVERIFY(sent.queryItemValue(u"state"_s).size() >= 20);
    QCOMPARE(sent.queryItemValue(u"login_hint"_s, QUrl::FullyDecoded), u"me@example.ru"_s);
    const QUrl redirect(sent.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    QCOMPARE(redirect.host(), u"127.0.0.1"_s);
    // The number is not known beforehand, so only its presence is checked: QUrl::port() gives -1
    // for an address without one.
    QVERIFY(redirect.port() > 0);
    // The listener is gone with the sign-in.
    QTRY_VERIFY(!OAuthTestProvider::openInBrowser(redirect));
}

void TestOAuthSignIn::failures_data()
{
    // deny, wrongState and providerSecret set up the provider; changedKey and changedValue alter
    // the address on its way to the browser; said is a part of the message expected. An empty
    // changedKey leaves the address as it is.
    QTest::addColumn<bool>("deny");
    QTest::addColumn<bool>("wrongState");
    QTest::addColumn<QString>("providerSecret");
    QTest::addColumn<QString>("changedKey");
    QTest::addColumn<QString>("changedValue");
    QTest::addColumn<QString>("said");

    QTest::newRow("the user refuses")
        << true << false << QString() << QString() << QString() << u"Вход отменён"_s;
    QTest::newRow("another state comes back")
        << false << true << QString() << QString() << QString() << u"не совпал параметр state"_s;
    // The empty value makes withParameter() drop the challenge altogether.
    QTest::newRow("no PKCE challenge") << false << false << QString() << u"code_challenge"_s << QString()
                                       << u"PKCE code_challenge (S256) required"_s;
    // The provider keeps another challenge: the verifier sent does not fit it.
    QTest::newRow("verifier does not fit")
        << false << false << QString() << u"code_challenge"_s
        << u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuEJSJAeCM"_s << u"PKCE code_verifier does not match"_s;
    QTest::newRow("wrong secret") << false << false << u"the-real-secret"_s << QString() << QString()
                                  << u"«Идентификатор приложения»"_s;
}

void TestOAuthSignIn::failures()
{
    QFETCH(bool, deny);
    QFETCH(bool, wrongState);
    QFETCH(QString, providerSecret);
    QFETCH(QString, changedKey);
    QFETCH(QString, changedValue);
    QFETCH(QString, said);
    OAuthTestProvider provider;
    OAuthTestProvider::Options options;
    options.deny = deny;
    options.wrongState = wrongState;
    options.clientSecret = providerSecret;
    QVERIFY2(provider.start(options), qPrintable(provider.errorText()));
    SignInRun signIn;
    // The provider without a secret gets an empty one: left(0) gives an empty string. Otherwise
    // left(100) is longer than the 14 characters and gives the whole wrong secret.
    signIn.run(testProvider(provider), u"not-the-secret"_s.left(providerSecret.isEmpty() ? 0 : 100),
        [&](const QUrl &url) {
            // Only the address the browser opens is changed. The sign-in keeps its own verifier,
            // and so a replaced challenge comes to light when the code is exchanged.
            return changedKey.isEmpty() ? url : withParameter(url, changedKey, changedValue);
        });
    QVERIFY(signIn.succeeded.isEmpty());
    // A failure is reported exactly once, and the sign-in is no longer active after it.
    QCOMPARE(signIn.failed.size(), 1);
    QVERIFY2(signIn.failure().contains(said), qPrintable(signIn.failure()));
    QVERIFY(!signIn.signIn.isActive());
    // Nothing was handed out.
    QVERIFY(provider.issuedAccessTokens().isEmpty());
}

void TestOAuthSignIn::noAnswerEndsAtTheTimeLimit()
{
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    // OAuthSignIn is used directly, without SignInRun, so nothing here plays the browser and opens
    // the address.
    OAuthSignIn signIn;
    signIn.setTimeLimit(300);
    QSignalSpy failed(&signIn, &OAuthSignIn::failed);
    QSignalSpy succeeded(&signIn, &OAuthSignIn::succeeded);
    signIn.start(testProvider(provider), u"tarnwick-test"_s, QString());
    // The sign-in gives up after 300 ms. The ten seconds are only the longest the test waits, and
    // wait() returns as soon as the signal comes.
    QVERIFY(failed.wait(10000));
    QVERIFY2(failed.first().first().toString().contains(u"не пришёл"_s),
        qPrintable(failed.first().first().toString()));
    QVERIFY(succeeded.isEmpty());
    QVERIFY(!signIn.isActive());
}

// A provider that compares the redirect exactly gets the address the user
// registered: the fixed port and the closing "/".
void TestOAuthSignIn::exactRedirectAnswersOnTheFixedPort()
{
    // The probe lets the system pick a free port. The inner block destroys the probe and so frees
    // the port, which the sign-in needs to listen on it.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    OAuthProvider exact = testProvider(provider);
    // Both fields are set before the run, because redirectUrl() and the address sent to the
    // provider must agree on the port.
    exact.exactRedirect = true;
    exact.redirectPort = port;
    SignInRun signIn;
    signIn.run(exact, QString());
    QVERIFY2(signIn.failed.isEmpty(), qPrintable(signIn.failure()));
    QCOMPARE(signIn.succeeded.size(), 1);
    const QString expected = u"http://127.0.0.1:%1/"_s.arg(port);
    QCOMPARE(exact.redirectUrl().toString(), expected);
    QCOMPARE(QUrlQuery(signIn.opened).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), expected);
    // A second sign-in takes the same port again.
    SignInRun again;
    again.run(exact, QString());
    QVERIFY2(again.failed.isEmpty(), qPrintable(again.failure()));
    QCOMPARE(QUrlQuery(again.opened).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), expected);
}

void TestOAuthSignIn::busyFixedPortIsNamed()
{
    QTcpServer other;
    // This server lives until the end of the test, so the port stays taken during the whole
    // sign-in.
    QVERIFY(other.listen(QHostAddress::LocalHost));
    OAuthTestProvider provider;
    QVERIFY2(provider.start(), qPrintable(provider.errorText()));
    OAuthProvider exact = testProvider(provider);
    exact.exactRedirect = true;
    exact.redirectPort = other.serverPort();
    SignInRun signIn;
    signIn.run(exact, QString());
    QVERIFY(signIn.succeeded.isEmpty());
    // The message has to name both the address that could not be used and the setting where the
    // user can change the port.
    QVERIFY2(signIn.failure().contains(u"http://127.0.0.1:%1/"_s.arg(other.serverPort()))
            && signIn.failure().contains(u"«Порт для ответа»"_s),
        qPrintable(signIn.failure()));
    // The failure comes before the browser is opened: with the port taken by another program, the
    // provider's answer would go there.
    QVERIFY(signIn.opened.isEmpty());
}

// The guiless main creates a QCoreApplication, whose event loop serves the sockets and timers
// without needing a display.
QTEST_GUILESS_MAIN(TestOAuthSignIn)
#include "TestOAuthSignIn.moc"
