// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailSettings.h"
#include "OAuthProvider.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The providers' presets as their documentation gives them.
class TestOAuthProvider : public QObject
{
    Q_OBJECT

private slots:
    void presets_data();
    void presets();
};

void TestOAuthProvider::presets_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("redirect");
    // Mail.ru gives mail.imap only with userinfo, and takes the redirect
    // only as registered, port and closing "/" included.
    QTest::newRow("Mail.ru") << u"mailru"_s << u"userinfo mail.imap"_s << 50123
                             << u"http://127.0.0.1:50123/"_s;
    QTest::newRow("Mail.ru, port as stored by default")
        << u"mailru"_s << u"userinfo mail.imap"_s << MailSettings().oauthRedirectPort
        << u"http://127.0.0.1:61873/"_s;
    // The others take 127.0.0.1 at any port: the system picks one.
    QTest::newRow("Яндекс") << u"yandex"_s << u"mail:smtp"_s << 50123 << QString();
    QTest::newRow("Microsoft 365") << u"microsoft"_s
                                   << u"https://outlook.office.com/SMTP.Send offline_access"_s << 50123
                                   << QString();
    QTest::newRow("Gmail") << u"google"_s << u"https://mail.google.com/"_s << 50123 << QString();
}

void TestOAuthProvider::presets()
{
    QFETCH(QString, id);
    QFETCH(QString, scope);
    QFETCH(int, port);
    QFETCH(QString, redirect);
    MailSettings settings;
    settings.oauthProvider = id;
    settings.oauthRedirectPort = port;
    const OAuthProvider provider = OAuthProvider::fromSettings(settings);
    QCOMPARE(provider.id, id);
    QCOMPARE(provider.scope, scope);
    QCOMPARE(provider.exactRedirect, !redirect.isEmpty());
    QCOMPARE(provider.redirectPort, redirect.isEmpty() ? 0 : port);
    QCOMPARE(provider.redirectUrl().toString(), redirect);
}

QTEST_GUILESS_MAIN(TestOAuthProvider)
#include "TestOAuthProvider.moc"
