// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OAuthProvider.h"

#include <QWidget>

#include <functional>

class OAuthSignIn;
class Prompter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct MailSettings;

// The sign-in through the browser in the settings dialog, in place of the
// password fields: «Поставщик», «Идентификатор приложения», «Секрет
// приложения» where the provider needs one, «Порт для ответа» and the
// redirect address to register where the provider compares it exactly, the
// addresses and scope of «Другой», the «Войти…» button and a line saying who is signed in and
// until when, or that the provider has ended the sign-in.
class OAuthSignInPanel : public QWidget
{
    Q_OBJECT
public:
    // login gives the mailbox the sign-in is for (the dialog's login field).
    OAuthSignInPanel(Prompter &prompter, std::function<QString()> login, QWidget *parent = nullptr);
    ~OAuthSignInPanel() override;

    void loadSettings(const MailSettings &settings);
    // Writes the panel's fields and the last sign-in into settings.
    void saveSettings(MailSettings *settings) const;

    // «Войти…»: the sign-in in the system browser.
    void signIn();
    OAuthSignIn &signInFlow() { return *m_signIn; }
    // The provider refused to renew with this refresh token: a sign-in that
    // rests on it is over, and the line says to sign in again.
    void signInRevoked(const QString &refreshToken);
    QString signInText() const;

signals:
    // The user picked a provider: its server, port and security apply.
    void providerChosen(const OAuthProvider &provider);

private:
    OAuthProvider chosenProvider() const;
    void showProviderFields();
    void updateRedirectLine();
    void updateSignInLine();

    Prompter &m_prompter;
    std::function<QString()> m_login;
    OAuthSignIn *m_signIn = nullptr;
    QComboBox *m_providerBox = nullptr;
    QLineEdit *m_clientIdEdit = nullptr;
    QLineEdit *m_clientSecretEdit = nullptr;
    QWidget *m_secretField = nullptr;
    QWidget *m_redirectFields = nullptr;
    QSpinBox *m_redirectPortBox = nullptr;
    QLabel *m_redirectLine = nullptr;
    QWidget *m_customFields = nullptr;
    QLineEdit *m_authorizeUrlEdit = nullptr;
    QLineEdit *m_tokenUrlEdit = nullptr;
    QLineEdit *m_scopeEdit = nullptr;
    QPushButton *m_signInButton = nullptr;
    QLabel *m_signInLine = nullptr;
    // The last sign-in, kept as loaded until a new one replaces it.
    QString m_refreshToken;
    QString m_signedInProvider;
    QString m_signedInLogin;
    QString m_signedInUntil;
};
