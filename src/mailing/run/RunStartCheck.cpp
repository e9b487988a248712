// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunStartCheck.h"

#include "AddressUtils.h"
#include "MailSettings.h"

#include <QCoreApplication>

namespace {

// RunStartCheck is not a QObject and has no tr() of its own, so this stands in for it; the context
// string is the key under which the translations are looked up.
QString tr(const char *text)
{
    return QCoreApplication::translate("RunStartCheck", text);
}

} // namespace

// Problems are collected rather than stopping at the first, so the user can mend several at once.
QStringList RunStartCheck::problems(const MailSettings &settings, int listed, int checked)
{
    QStringList found;
    if (listed == 0)
        found << tr("Сперва в настроках укажите получателей письма!");
    if (checked == 0)
        found << tr("Сперва в настройках пометьте получателей письма!");
    const QString &author = settings.senderAddress;
    if (!author.contains(u'@'))
        found << tr("Сперва в настройках укажите Ваш почтовый адрес!");
    if (!AddressUtils::isValidEmail(author))
        found << tr("Вы неправильно указали Ваш почтовый адрес: %1.")
                     .arg(AddressUtils::addressProblemText(author));

    // Browser sign-in takes precedence: with useOAuth set the password fields are not looked at,
    // even if useAuthentication is set too. With neither set, no login is asked for.
    if (settings.useOAuth) {
        if (settings.login.isEmpty())
            found << tr("Вы не ввели логин (адрес почтового ящика, для которого выполнен вход)!");
        if (settings.oauthRefreshToken.isEmpty())
            found << tr("Вход через браузер не выполнен: нажмите «Войти…» в Сервис → Настройки.");
    } else if (settings.useAuthentication) {
        if (settings.login.isEmpty())
            found << tr("Вы не ввели логин!");
        if (settings.password.isEmpty()) {
            found << tr("Вы не ввели пароль!");
            // Without this return, an empty password with an empty repeat would also bring the
            // request to repeat it.
            return found;
        }
        if (settings.passwordAgain.isEmpty())
            found << tr("Повторите пароль!");
        if (settings.password != settings.passwordAgain)
            found << tr("Вы неправильно ввели пароль!");
    }
    return found;
}
