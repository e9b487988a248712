// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthSignInPanel.h"

#include "MailSettings.h"
#include "OAuthSignIn.h"
#include "Prompter.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Builds the part of the settings form where the user picks an OAuth provider, enters the
// application's data and signs in to a mailbox. Settings come in through loadSettings() and go out
// through saveSettings(); the provider in effect is worked out from the current fields through
// that same save path. A sign-in runs in OAuthSignIn, whose signals bring back a refresh token
// that the panel keeps together with the provider, login and expiry it belongs to. The status line
// is computed afresh from that record, the chosen provider and the current login, so code that
// changes the record has to call updateSignInLine() afterwards.
QLineEdit *lineEdit(const char *name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// A caption above its field, in a widget of its own so both hide together.
QWidget *captioned(const QString &caption, QWidget *field)
{
    // Neither the box nor the field has a parent yet; adding the field to the layout makes the box
    // its owner, and the box gets its own owner when the caller puts it in a layout.
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(caption);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    return box;
}

} // namespace

// The login is a callback because it is edited outside this panel: it is called anew at each use
// and must be callable. Every field has to exist before showProviderFields() at the end, which
// reads them all through saveSettings().
OAuthSignInPanel::OAuthSignInPanel(Prompter &prompter, std::function<QString()> login, QWidget *parent)
    : QWidget(parent)
    , m_prompter(prompter)
    , m_login(std::move(login))
    , m_signIn(new OAuthSignIn(this))
{
    setObjectName(QStringLiteral("oauthPanel"));
    m_providerBox = new QComboBox;
    m_providerBox->setObjectName(QStringLiteral("oauthProvider"));
    for (const OAuthProvider &provider : OAuthProvider::all())
        m_providerBox->addItem(provider.title, provider.id);
    m_clientIdEdit = lineEdit("oauthClientId");
    m_clientSecretEdit = lineEdit("oauthClientSecret");
    m_clientSecretEdit->setEchoMode(QLineEdit::Password);
    m_authorizeUrlEdit = lineEdit("oauthAuthorizeUrl");
    m_authorizeUrlEdit->setPlaceholderText(QStringLiteral("https://…"));
    m_tokenUrlEdit = lineEdit("oauthTokenUrl");
    m_tokenUrlEdit->setPlaceholderText(QStringLiteral("https://…"));
    m_scopeEdit = lineEdit("oauthScope");
    m_signInButton = new QPushButton(tr("Войти…"));
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    // In a dialog a push button is auto-default, so Enter typed in a field could otherwise start a
    // sign-in.
    m_signInButton->setAutoDefault(false);
    m_signInLine = new QLabel;
    m_signInLine->setObjectName(QStringLiteral("signInLine"));
    m_signInLine->setWordWrap(true);

    m_redirectPortBox = new QSpinBox;
    m_redirectPortBox->setObjectName(QStringLiteral("oauthRedirectPort"));
    // Ports below 1024 are for system services only.
    m_redirectPortBox->setRange(1024, 65535);
    // The range has to be set first: a new spin box stops at 99 and would cut a port such as 8080
    // down to that.
    m_redirectPortBox->setValue(MailSettings().oauthRedirectPort);
    m_redirectLine = new QLabel;
    m_redirectLine->setObjectName(QStringLiteral("oauthRedirectLine"));
    m_redirectLine->setTextFormat(Qt::PlainText);
    m_redirectLine->setWordWrap(true);
    // Selectable, so that the address can be copied exactly into the provider's registration form.
    m_redirectLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_secretField = captioned(tr("Секрет приложения:"), m_clientSecretEdit);
    m_redirectFields = new QWidget;
    auto *redirect = new QVBoxLayout(m_redirectFields);
    redirect->setContentsMargins(0, 0, 0, 0);
    redirect->addWidget(captioned(tr("Порт для ответа:"), m_redirectPortBox));
    redirect->addWidget(m_redirectLine);
    m_customFields = new QWidget;
    auto *custom = new QVBoxLayout(m_customFields);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->addWidget(captioned(tr("Адрес авторизации:"), m_authorizeUrlEdit));
    custom->addWidget(captioned(tr("Адрес получения ключа:"), m_tokenUrlEdit));
    custom->addWidget(captioned(tr("Область доступа (scope):"), m_scopeEdit));

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(captioned(tr("Поставщик:"), m_providerBox), 0, 0);
    layout->addWidget(captioned(tr("Идентификатор приложения:"), m_clientIdEdit), 0, 1);
    layout->addWidget(m_secretField, 1, 0, 1, 2);
    layout->addWidget(m_redirectFields, 2, 0, 1, 2);
    layout->addWidget(m_customFields, 3, 0, 1, 2);
    auto *signInRow = new QHBoxLayout;
    signInRow->addWidget(m_signInButton);
    signInRow->addWidget(m_signInLine, 1);
    layout->addLayout(signInRow, 4, 0, 1, 2);

    // activated comes only from the user's choice, not from setCurrentIndex(), so loadSettings()
    // emits no providerChosen and refreshes the fields itself.
    connect(m_providerBox, &QComboBox::activated, this, [this] {
        showProviderFields();
        updateSignInLine();
        emit providerChosen(chosenProvider());
    });
    connect(m_redirectPortBox, &QSpinBox::valueChanged, this, &OAuthSignInPanel::updateRedirectLine);
    connect(m_signInButton, &QPushButton::clicked, this, &OAuthSignInPanel::signIn);
    connect(m_signIn, &OAuthSignIn::authorizationUrlReady, this, [this](const QUrl &url) {
        m_signInLine->setText(tr("Откройте вход в браузере и разрешите доступ; ответ ждём 5 минут."));
        QDesktopServices::openUrl(url);
    });
    connect(m_signIn, &OAuthSignIn::succeeded, this, [this](const OAuthSignIn::Grant &grant) {
        m_signInButton->setEnabled(true);
        m_refreshToken = grant.refreshToken;
        m_signedInProvider = chosenProvider().id;
        m_signedInLogin = m_login().trimmed();
        // A grant without an expiry is stored as an empty text, which updateSignInLine() shows as
        // valid until access is withdrawn.
        m_signedInUntil
            = grant.refreshExpires.isValid() ? grant.refreshExpires.toString(Qt::ISODate) : QString();
        updateSignInLine();
    });
    // A failure leaves the stored token and its owner alone, so an earlier sign-in survives; the
    // status line replaces the waiting text before the error is shown.
    connect(m_signIn, &OAuthSignIn::failed, this, [this](const QString &message) {
        m_signInButton->setEnabled(true);
        updateSignInLine();
        m_prompter.showError(message);
    });
    showProviderFields();
}

OAuthSignInPanel::~OAuthSignInPanel() = default;

// Goes through saveSettings() into a scratch object, so the result reflects what is typed now,
// trimmed, even if the user has not saved it.
OAuthProvider OAuthSignInPanel::chosenProvider() const
{
    MailSettings settings;
    saveSettings(&settings);
    return OAuthProvider::fromSettings(settings);
}

void OAuthSignInPanel::showProviderFields()
{
    const OAuthProvider provider = OAuthProvider::find(m_providerBox->currentData().toString());
    m_secretField->setVisible(provider.needsSecret);
    m_redirectFields->setVisible(provider.exactRedirect);
    m_customFields->setVisible(provider.isCustom());
    updateRedirectLine();
}

void OAuthSignInPanel::updateRedirectLine()
{
    const OAuthProvider provider = chosenProvider();
    // Both values go into one arg() call, so a percent sequence inside the title is not taken for
    // a placeholder.
    m_redirectLine->setText(provider.exactRedirect
            ? tr("В регистрации приложения у поставщика «%1» впишите адрес возврата (Redirect URI) в "
                 "точности так: %2")
                  .arg(provider.title, provider.redirectUrl().toString())
            : QString());
}

void OAuthSignInPanel::loadSettings(const MailSettings &settings)
{
    const int index = m_providerBox->findData(OAuthProvider::find(settings.oauthProvider).id);
    // An id that is not in the list gives index -1, which would leave the box without a choice;
    // the first provider is taken instead.
    m_providerBox->setCurrentIndex(index < 0 ? 0 : index);
    m_clientIdEdit->setText(settings.oauthClientId);
    m_clientSecretEdit->setText(settings.oauthClientSecret);
    m_authorizeUrlEdit->setText(settings.oauthAuthorizeUrl);
    m_tokenUrlEdit->setText(settings.oauthTokenUrl);
    m_scopeEdit->setText(settings.oauthScope);
    const int port = settings.oauthRedirectPort;
    // setValue() alone would clamp, turning a stored 80 into 1024; a port out of range gets the
    // default instead.
    m_redirectPortBox->setValue(port >= m_redirectPortBox->minimum() && port <= m_redirectPortBox->maximum()
            ? port
            : MailSettings().oauthRedirectPort);
    m_refreshToken = settings.oauthRefreshToken;
    m_signedInProvider = settings.oauthSignedInProvider;
    m_signedInLogin = settings.oauthSignedInLogin;
    m_signedInUntil = settings.oauthSignedInUntil;
    showProviderFields();
    updateSignInLine();
}

// Writes only the OAuth fields and leaves the rest of the settings as they were. The sign-in
// record is saved whatever provider is chosen, so switching to another provider and back does not
// lose it.
void OAuthSignInPanel::saveSettings(MailSettings *settings) const
{
    settings->oauthProvider = m_providerBox->currentData().toString();
    settings->oauthClientId = m_clientIdEdit->text().trimmed();
    settings->oauthClientSecret = m_clientSecretEdit->text().trimmed();
    settings->oauthAuthorizeUrl = m_authorizeUrlEdit->text().trimmed();
    settings->oauthTokenUrl = m_tokenUrlEdit->text().trimmed();
    settings->oauthScope = m_scopeEdit->text().trimmed();
    settings->oauthRedirectPort = m_redirectPortBox->value();
    settings->oauthRefreshToken = m_refreshToken;
    settings->oauthSignedInProvider = m_signedInProvider;
    settings->oauthSignedInLogin = m_signedInLogin;
    settings->oauthSignedInUntil = m_signedInUntil;
}

void OAuthSignInPanel::signIn()
{
    const QString login = m_login().trimmed();
    if (login.isEmpty()) {
        m_prompter.showMessage(
            tr("Сперва впишите логин — адрес почтового ящика, для которого выполняется вход."));
        return;
    }
    // Disabled before start(), so that a failure reported from within start() can enable it again;
    // both the success and the failure handler do so, which keeps it to one sign-in at a time.
    m_signInButton->setEnabled(false);
    m_signIn->start(chosenProvider(), m_clientIdEdit->text(), m_clientSecretEdit->text(), login);
}

QString OAuthSignInPanel::signInText() const
{
    return m_signInLine->text();
}

// Only the token held now is dropped: if a newer sign-in has replaced A with B, a late report
// about A changes nothing. The provider and login stay, which lets the status line tell an ended
// sign-in from one that never took place.
void OAuthSignInPanel::signInRevoked(const QString &refreshToken)
{
    if (refreshToken.isEmpty() || refreshToken != m_refreshToken)
        return;
    m_refreshToken.clear();
    updateSignInLine();
}

void OAuthSignInPanel::updateSignInLine()
{
    const OAuthProvider provider = chosenProvider();
    const bool sameMailbox = !m_signedInProvider.isEmpty() && m_signedInProvider == provider.id
        && m_signedInLogin.compare(m_login().trimmed(), Qt::CaseInsensitive) == 0;
    if (!sameMailbox) {
        m_signInLine->setText(tr("Вход не выполнен."));
        return;
    }
    // Signed in once, and the token is gone: the provider ended the sign-in.
    if (m_refreshToken.isEmpty()) {
        m_signInLine->setText(tr("Вход больше не действует — войдите заново"));
        return;
    }
    const QDateTime until = QDateTime::fromString(m_signedInUntil, Qt::ISODate);
    if (until.isValid()) {
        m_signInLine->setText(
            tr("Вход выполнен: %1 (%2), действует до %3.")
                .arg(m_signedInLogin, provider.title,
                    QLocale(QLocale::Russian).toString(until.toLocalTime(), QLocale::ShortFormat)));
    } else {
        m_signInLine->setText(
            tr("Вход выполнен: %1 (%2), действует, пока вы не отзовёте доступ у поставщика.")
                .arg(m_signedInLogin, provider.title));
    }
}
