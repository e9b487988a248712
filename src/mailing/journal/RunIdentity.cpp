// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunIdentity.h"

#include "EngineSettings.h"

using namespace Qt::StringLiterals;

// Values are trimmed so that stray spaces do not count as a change. OAuth wins when both ways of
// signing in are on.
RunIdentity RunIdentity::of(const EngineSettings &settings, bool useOAuth)
{
    RunIdentity identity;
    identity.sender = settings.senderAddress.trimmed();
    identity.server = settings.host.trimmed() + u':' + QString::number(settings.port);
    const bool signsIn = useOAuth || settings.useAuthentication;
    // Without a sign-in the login plays no part, so it is left empty: editing an unused login does
    // not block going on.
    identity.login = signsIn ? settings.login.trimmed() : QString();
    identity.signIn = useOAuth ? u"oauth"_s : settings.useAuthentication ? u"password"_s : u"none"_s;
    return identity;
}

// Called on the present identity, with the interrupted run's as other: the texts put other's value
// as the old one. Only the first difference is named, in the order sender, server, sign-in, login.
QString RunIdentity::differenceFrom(const RunIdentity &other) const
{
    const auto signInName = [](const QString &signIn) {
        if (signIn == u"oauth"_s)
            return tr("вход через браузер");
        if (signIn == u"password"_s)
            return tr("пароль");
        return tr("без входа");
    };
    QString what;
    // Sender and server ignore case, while the login below is compared exactly.
    if (sender.compare(other.sender, Qt::CaseInsensitive) != 0)
        what = tr("адрес отправителя (был «%1», теперь «%2»)").arg(other.sender, sender);
    else if (server.compare(other.server, Qt::CaseInsensitive) != 0)
        what = tr("SMTP-сервер (был «%1», теперь «%2»)").arg(other.server, server);
    else if (signIn != other.signIn)
        what = tr("способ входа (был «%1», теперь «%2»)").arg(signInName(other.signIn), signInName(signIn));
    else if (login != other.login)
        what = tr("логин (был «%1», теперь «%2»)").arg(other.login, login);
    if (what.isEmpty())
        return {};
    return tr("После прерванной рассылки изменился %1: продолжить её нельзя, остальные письма ушли бы от "
              "другого имени или через другой ящик. Верните прежние настройки или начните рассылку заново.")
        .arg(what);
}
