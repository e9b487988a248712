// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsDialog.h"

#include "AddressUtils.h"
#include "FileDialogs.h"
#include "OAuthSignInPanel.h"
#include "Prompter.h"
#include "RecipientList.h"
#include "RecipientListEditor.h"
#include "SvgPicture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Builds the settings dialog as four tabbed pages and carries values between its widgets and a
// MailSettings. The widgets are the store: setSettings() fills them, settings() reads them back,
// and done() emits applied() with what they hold. In between, handlers propose values from what
// the user enters: a port suggests the protection, the sender's address the login and host, a
// provider its server. Swapping the password fields for the browser sign-in changes the height
// needed, so showCredentials() ends in fitToContents(), which measures the dialog again.
QLabel *picture(const QString &name, int size, QWidget *owner)
{
    auto *label = new QLabel;
    label->setPixmap(SvgPicture::pixmap(name, size, owner->devicePixelRatio()));
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return label;
}

// A caption above its field, the caption naming the field for screen readers
// and Alt shortcuts.
void addField(QVBoxLayout *layout, const QString &caption, QWidget *field)
{
    auto *label = new QLabel(caption);
    label->setBuddy(field);
    label->setWordWrap(false);
    layout->addWidget(label);
    layout->addWidget(field);
}

QVBoxLayout *fieldColumn(const QString &caption, QWidget *field)
{
    auto *column = new QVBoxLayout;
    addField(column, caption, field);
    return column;
}

QLineEdit *lineEdit(const char *name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

// The recipient editor works on the caller's list itself, so changes there take effect at once.
// The values of the other pages leave the dialog through applied().
SettingsDialog::SettingsDialog(const MailSettings &settings, RecipientList &recipients, Prompter &prompter,
    FileDialogs &fileDialogs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_prompter(prompter)
    , m_fileDialogs(fileDialogs)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("Настройки"));
    // createControls() puts the editor on its page and into the tab order, so it has to exist by
    // then. It is made without a parent; the page's layout gives it one.
    m_recipientEditor = new RecipientListEditor(recipients, prompter, fileDialogs);
    createControls();
    setSettings(settings);
}

void SettingsDialog::createControls()
{
    m_resetButton = new QPushButton(SvgPicture::icon(QStringLiteral("reset")), tr("Сбросить"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_applyButton = new QPushButton(SvgPicture::icon(QStringLiteral("apply")), tr("Применить"));
    m_applyButton->setObjectName(QStringLiteral("applyButton"));
    for (QPushButton *button : { m_resetButton, m_applyButton }) {
        // Buttons in a dialog are auto-default unless told otherwise, and Enter in a field could
        // then press one of these, resetting or closing the dialog.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(24, 24));
    }
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsDialog::resetSettings);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::applySettings);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_resetButton);
    buttons->addWidget(m_applyButton);

    // A page for each thing the user does, so that the dialog fits a small
    // screen; the buttons stay below the pages.
    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("settingsPages"));
    m_pages->setDocumentMode(false);
    m_pages->addTab(createServerPage(), tr("Сервер и вход"));
    m_pages->addTab(createLetterPage(), tr("Автор и письмо"));
    auto *recipientPage = new QWidget;
    recipientPage->setObjectName(QStringLiteral("recipientPage"));
    auto *recipientLayout = new QVBoxLayout(recipientPage);
    recipientLayout->addWidget(m_recipientEditor);
    m_pages->addTab(recipientPage, tr("Получатели"));
    m_pages->addTab(createSendingPage(), tr("Темп и повторы"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);

    // The keyboard order is spelled out because the widgets are not created in the order they are
    // read: the authorization group, for one, is made before the server fields. A new field
    // belongs in this array at its place.
    QWidget *const tabOrder[] = { m_pages, m_smtpHostEdit, m_smtpPortBox, m_securityBox, m_caFileEdit,
        m_authMethodBox, m_authenticationGroup, m_loginEdit, m_passwordEdit, m_passwordAgainEdit,
        m_senderAddressEdit, m_senderNameEdit, m_subjectEdit, m_sendAsHtmlBox, m_unsubscribeEdit,
        m_recipientEditor, m_pauseBox, m_perHourBox, m_perDayBox, m_retriesBox, m_retryPauseBox,
        m_connectionsBox, m_replyWaitBox, m_resetButton, m_applyButton };
    // Starts at 1 because each step ties a widget to the one before it: first m_smtpHostEdit after
    // m_pages, then m_smtpPortBox after m_smtpHostEdit, and so on.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// Builds the authorization group first and the server group only when the page is laid out. The
// handler connected here uses server fields that do not exist yet; that works because it looks the
// members up when it runs, not when it is connected.
QWidget *SettingsDialog::createServerPage()
{
    // The group's check box turns authorization on and enables its fields.
    m_authenticationGroup = new QGroupBox(tr("Авторизация"));
    m_authenticationGroup->setObjectName(QStringLiteral("useAuthentication"));
    m_authenticationGroup->setCheckable(true);
    m_loginEdit = lineEdit("login");
    m_passwordEdit = lineEdit("password");
    m_passwordAgainEdit = lineEdit("passwordAgain");
    for (QLineEdit *secret : { m_passwordEdit, m_passwordAgainEdit })
        secret->setEchoMode(QLineEdit::Password);
    QVBoxLayout *loginColumn = fieldColumn(tr("Логин:"), m_loginEdit);
    QVBoxLayout *passwordColumn = fieldColumn(tr("Пароль:"), m_passwordEdit);
    QVBoxLayout *againColumn = fieldColumn(tr("Повторите пароль:"), m_passwordAgainEdit);
    // With the sign-in through the browser, its fields stand in place of the
    // password's; the hidden ones take no room.
    m_passwordFields = new QWidget;
    auto *passwordLayout = new QVBoxLayout(m_passwordFields);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addLayout(passwordColumn);
    passwordLayout->addLayout(againColumn);
    // The panel gets a way to ask for the login, not its text, so each call returns what the field
    // holds at that moment.
    m_oauthPanel = new OAuthSignInPanel(m_prompter, [this] { return m_loginEdit->text(); });
    connect(m_oauthPanel, &OAuthSignInPanel::providerChosen, this, [this](const OAuthProvider &provider) {
        // Comes before the early return, because the panel's fields can change with a custom
        // provider as well.
        fitToContents();
        // A custom provider brings no server to apply, so the host, port and protection stay as
        // the user has them.
        if (provider.isCustom())
            return;
        m_smtpHostEdit->setText(provider.smtpHost);
        // setValue() does not emit editingFinished, so portEdited() stays out of this and the
        // provider's own protection is what gets set.
        m_smtpPortBox->setValue(provider.smtpPort);
        // The combo box lists its entries in the order of ConnectionSecurity, which lets the value
        // serve as the index. settings() and setSettings() convert the same way.
        m_securityBox->setCurrentIndex(int(provider.security));
    });
    // Password fields are what shows at first; showCredentials() swaps the two from here on.
    m_oauthPanel->hide();
    auto *authenticationLayout = new QGridLayout(m_authenticationGroup);
    // The picture spans all three rows, login, password fields and panel, so it keeps its place
    // whichever of the last two is hidden.
    authenticationLayout->addWidget(picture(QStringLiteral("key"), 24, this), 0, 0, 3, 1);
    authenticationLayout->addLayout(loginColumn, 0, 1);
    authenticationLayout->addWidget(m_passwordFields, 1, 1);
    authenticationLayout->addWidget(m_oauthPanel, 2, 1);
    authenticationLayout->setColumnStretch(1, 1);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("serverPage"));
    auto *layout = new QGridLayout(page);
    layout->addWidget(createServerGroup(), 0, 0, Qt::AlignTop);
    layout->addWidget(m_authenticationGroup, 0, 1, Qt::AlignTop);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);
    // Row 1 is empty and takes the spare height, which keeps both groups at the top of the page.
    layout->setRowStretch(1, 1);
    return page;
}

QWidget *SettingsDialog::createServerGroup()
{
    auto *group = new QGroupBox(tr("SMTP cервер"));
    group->setObjectName(QStringLiteral("serverGroup"));
    m_smtpHostEdit = lineEdit("smtpHost");
    m_smtpPortBox = new QSpinBox;
    m_smtpPortBox->setObjectName(QStringLiteral("smtpPort"));
    m_smtpPortBox->setRange(1, MailSettings::MaxPort);
    // Once the number is typed whole, not at every digit.
    connect(m_smtpPortBox, &QSpinBox::editingFinished, this, [this] { portEdited(m_smtpPortBox->value()); });
    m_securityBox = new QComboBox;
    m_securityBox->setObjectName(QStringLiteral("security"));
    // In the order of ConnectionSecurity.
    m_securityBox->addItems({ tr("Авто"), tr("STARTTLS"), tr("SSL/TLS"), tr("Нет") });
    // Line for line the choices above, so a change in the entries has to be made here too.
    m_securityBox->setToolTip(tr("Авто: шифрование STARTTLS, если сервер его предлагает.\n"
                                 "STARTTLS: только с шифрованием STARTTLS.\n"
                                 "SSL/TLS: шифрование с первого байта (обычно порт 465).\n"
                                 "Нет: без шифрования, пароль уходит открытым текстом."));
    m_caFileEdit = lineEdit("caFile");
    m_caFileEdit->setPlaceholderText(tr("не обязательно"));
    auto *browse = new QPushButton(tr("Выбрать…"));
    browse->setObjectName(QStringLiteral("chooseCaFileButton"));
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::chooseCaFile);

    QVBoxLayout *hostColumn = fieldColumn(tr("Адрес:"), m_smtpHostEdit);
    QVBoxLayout *portColumn = fieldColumn(tr("Порт:"), m_smtpPortBox);
    QVBoxLayout *securityColumn = fieldColumn(tr("Защита соединения:"), m_securityBox);
    m_authMethodBox = new QComboBox;
    m_authMethodBox->setObjectName(QStringLiteral("authMethod"));
    // The index is the setting: 1 means the browser sign-in in settings(), setSettings() and
    // authMethodChosen(), so this order must stay.
    m_authMethodBox->addItems({ tr("Пароль"), tr("Вход через браузер (OAuth 2.0)") });
    // Connected only after the items are added. Adding the first one makes index 0 current and
    // emits the signal, and authMethodChosen() would then reach fitToContents() before the dialog
    // has a layout.
    connect(m_authMethodBox, &QComboBox::currentIndexChanged, this, &SettingsDialog::authMethodChosen);
    QVBoxLayout *authMethodColumn = fieldColumn(tr("Способ входа:"), m_authMethodBox);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(m_caFileEdit, 1);
    caRow->addWidget(browse);
    auto *caColumn = new QVBoxLayout;
    // Put together by hand, not with fieldColumn(), because the field shares its row with the
    // browse button.
    auto *caLabel = new QLabel(tr("Сертификаты CA (файл PEM):"));
    caLabel->setBuddy(m_caFileEdit);
    caColumn->addWidget(caLabel);
    caColumn->addLayout(caRow);

    auto *fields = new QGridLayout;
    fields->addLayout(hostColumn, 0, 0);
    fields->addLayout(portColumn, 0, 1);
    fields->addLayout(securityColumn, 1, 0, 1, 2);
    fields->addLayout(caColumn, 2, 0, 1, 2);
    fields->addLayout(authMethodColumn, 3, 0, 1, 2);
    fields->setColumnStretch(0, 1);
    auto *layout = new QHBoxLayout(group);
    layout->addWidget(picture(QStringLiteral("server"), 24, this));
    layout->addLayout(fields, 1);
    return group;
}

QWidget *SettingsDialog::createLetterPage()
{
    auto *senderGroup = new QGroupBox(tr("Автор письма"));
    senderGroup->setObjectName(QStringLiteral("senderGroup"));
    auto *senderFields = new QVBoxLayout;
    m_senderAddressEdit = lineEdit("senderAddress");
    addField(senderFields, tr("Почтовый адрес:"), m_senderAddressEdit);
    m_senderNameEdit = lineEdit("senderName");
    addField(senderFields, tr("Имя (не обязательно):"), m_senderNameEdit);
    auto *senderLayout = new QHBoxLayout(senderGroup);
    senderLayout->addWidget(picture(QStringLiteral("author"), 24, this));
    senderLayout->addLayout(senderFields, 1);
    // textEdited comes from the user's typing alone, so setSettings() can fill the address without
    // a new login and host being proposed.
    connect(m_senderAddressEdit, &QLineEdit::textEdited, this, &SettingsDialog::senderAddressEdited);

    m_subjectEdit = lineEdit("subject");
    QVBoxLayout *subjectFields = fieldColumn(tr("Тема письма (не обязательно):"), m_subjectEdit);
    m_sendAsHtmlBox = new QCheckBox(tr("Отправить сообщение в формате HTML"));
    m_sendAsHtmlBox->setObjectName(QStringLiteral("sendAsHtml"));
    m_unsubscribeEdit = lineEdit("unsubscribe");
    m_unsubscribeEdit->setPlaceholderText(tr("адрес или ссылка https://…, не обязательно"));
    QVBoxLayout *unsubscribe = fieldColumn(tr("Ссылка для отписки"), m_unsubscribeEdit);
    auto *letterGroup = new QGroupBox(tr("Письмо"));
    letterGroup->setObjectName(QStringLiteral("letterGroup"));
    auto *letterLayout = new QGridLayout(letterGroup);
    letterLayout->addWidget(picture(QStringLiteral("subject"), 32, this), 0, 0);
    letterLayout->addLayout(subjectFields, 0, 1);
    letterLayout->addWidget(picture(QStringLiteral("html"), 32, this), 1, 0);
    letterLayout->addWidget(m_sendAsHtmlBox, 1, 1);
    letterLayout->addLayout(unsubscribe, 2, 1);
    letterLayout->setColumnStretch(1, 1);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("letterPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(senderGroup);
    layout->addWidget(letterGroup);
    layout->addStretch(1);
    return page;
}

QWidget *SettingsDialog::createSendingPage()
{
    auto *group = new QGroupBox(tr("Рассылка"));
    group->setObjectName(QStringLiteral("sendingGroup"));
    const auto spinBox = [](const char *name, int minimum, int maximum) {
        auto *box = new QSpinBox;
        box->setObjectName(QLatin1String(name));
        // The range also bounds what is loaded: setValue() clamps, so a pause of 5000 seconds in
        // the settings would show as 3600.
        box->setRange(minimum, maximum);
        box->setGroupSeparatorShown(false);
        return box;
    };
    m_pauseBox = spinBox("pause", 0, 3600);
    m_perHourBox = spinBox("perHour", 0, 100000);
    // The text stands in for the lowest value, here 0. value() still returns 0, and that is what
    // settings() passes on for no limit.
    m_perHourBox->setSpecialValueText(tr("без ограничения"));
    m_perDayBox = spinBox("perDay", 0, 1'000'000);
    m_perDayBox->setSpecialValueText(tr("без ограничения"));
    m_perDayBox->setToolTip(
        tr("Сколько писем почтовый ящик может отправить за сутки. Письма прежних рассылок "
           "через этот ящик за последние 24 часа тоже считаются."));
    m_retriesBox = spinBox("retries", 0, 10);
    m_retryPauseBox = spinBox("retryPause", 0, 86400);
    m_connectionsBox = spinBox("connections", 1, 32);
    m_replyWaitBox = spinBox("replyWait", 0, MailSettings::MaxReplyWaitMs);
    // One press of an arrow changes the wait by a whole second; finer values can still be typed.
    m_replyWaitBox->setSingleStep(1000);
    m_replyWaitBox->setSuffix(tr(" мс"));

    auto *layout = new QGridLayout(group);
    const std::pair<QString, QWidget *> fields[] = {
        { tr("Пауза между письмами, с"), m_pauseBox },
        { tr("Не более писем в час"), m_perHourBox },
        { tr("Писем в сутки"), m_perDayBox },
        { tr("Одновременных соединений"), m_connectionsBox },
        { tr("Повторов"), m_retriesBox },
        { tr("Пауза между повторами, с"), m_retryPauseBox },
        { tr("Время ожидания ответа:"), m_replyWaitBox },
    };
    constexpr int columns = 3;
    int cell = 0;
    for (const auto &[caption, field] : fields) {
        // The cells fill the grid row by row: «Повторов», at index 4, lands in row 1, column 1,
        // and the seventh field starts row 2.
        layout->addLayout(fieldColumn(caption, field), cell / columns, cell % columns);
        ++cell;
    }
    for (int column = 0; column < columns; ++column)
        layout->setColumnStretch(column, 1);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("sendingPage"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(group);
    pageLayout->addStretch(1);
    return page;
}

// Collects the fields of both login methods whichever is chosen, so a password typed earlier is
// still handed on when the browser sign-in is selected.
MailSettings SettingsDialog::settings() const
{
    MailSettings s;
    s.senderAddress = m_senderAddressEdit->text();
    s.senderName = m_senderNameEdit->text();
    s.smtpHost = m_smtpHostEdit->text();
    s.smtpPort = m_smtpPortBox->value();
    s.replyWaitMs = m_replyWaitBox->value();
    s.subject = m_subjectEdit->text();
    s.sendAsHtml = m_sendAsHtmlBox->isChecked();
    s.useAuthentication = m_authenticationGroup->isChecked();
    s.login = m_loginEdit->text();
    s.password = m_passwordEdit->text();
    s.passwordAgain = m_passwordAgainEdit->text();
    s.useOAuth = m_authMethodBox->currentIndex() == 1;
    // The panel writes its own fields into the same structure, the last sign-in among them.
    m_oauthPanel->saveSettings(&s);
    s.security = ConnectionSecurity(m_securityBox->currentIndex());
    // Blanks around a pasted path would become part of it. The unsubscribe link is trimmed
    // likewise, while the other text fields, passwords included, go out exactly as typed.
    s.extraCaFile = m_caFileEdit->text().trimmed();
    s.pauseSeconds = m_pauseBox->value();
    s.perHour = m_perHourBox->value();
    s.perDay = m_perDayBox->value();
    s.retries = m_retriesBox->value();
    s.retryPauseSeconds = m_retryPauseBox->value();
    s.connections = m_connectionsBox->value();
    s.unsubscribe = m_unsubscribeEdit->text().trimmed();
    return s;
}

// Fills the widgets from code, which skips the handlers meant for typing: setText() emits no
// textEdited and setValue() no editingFinished. The loaded login, host and protection are
// therefore not replaced by proposals.
void SettingsDialog::setSettings(const MailSettings &settings)
{
    m_senderAddressEdit->setText(settings.senderAddress);
    m_senderNameEdit->setText(settings.senderName);
    m_smtpHostEdit->setText(settings.smtpHost);
    m_smtpPortBox->setValue(settings.smtpPort);
    m_replyWaitBox->setValue(settings.replyWaitMs);
    m_subjectEdit->setText(settings.subject);
    m_sendAsHtmlBox->setChecked(settings.sendAsHtml);
    m_authenticationGroup->setChecked(settings.useAuthentication);
    m_loginEdit->setText(settings.login);
    m_passwordEdit->setText(settings.password);
    m_passwordAgainEdit->setText(settings.passwordAgain);
    // Loaded before the method is chosen, because choosing it can show the panel and measure the
    // dialog, and the panel should hold its loaded contents by then.
    m_oauthPanel->loadSettings(settings);
    m_authMethodBox->setCurrentIndex(settings.useOAuth ? 1 : 0);
    // The combo box signals only a change of index, so loading settings with the same method as
    // before would otherwise not come through here.
    showCredentials(settings.useOAuth);
    m_securityBox->setCurrentIndex(int(settings.security));
    m_caFileEdit->setText(settings.extraCaFile);
    m_pauseBox->setValue(settings.pauseSeconds);
    m_perHourBox->setValue(settings.perHour);
    m_perDayBox->setValue(settings.perDay);
    m_retriesBox->setValue(settings.retries);
    m_retryPauseBox->setValue(settings.retryPauseSeconds);
    m_connectionsBox->setValue(settings.connections);
    m_unsubscribeEdit->setText(settings.unsubscribe);
}

// Suggests the protection that goes with a port, but only while the box stands at Auto; any other
// choice is kept. From Auto, 465 selects SSL/TLS and 587 selects STARTTLS, while a port such as 25
// leaves Auto in place.
void SettingsDialog::portEdited(int port)
{
    if (m_securityBox->currentIndex() != int(ConnectionSecurity::Auto))
        return;
    if (port == 465)
        m_securityBox->setCurrentIndex(int(ConnectionSecurity::ImplicitTls));
    else if (port == 587)
        m_securityBox->setCurrentIndex(int(ConnectionSecurity::StartTls));
}

// Choosing the browser sign-in ticks the authorization group; going back to the password leaves
// the tick as it is.
void SettingsDialog::authMethodChosen(int index)
{
    showCredentials(index == 1);
    // Signing in is logging in.
    if (index == 1)
        m_authenticationGroup->setChecked(true);
}

void SettingsDialog::showCredentials(bool oauth)
{
    m_passwordFields->setVisible(!oauth);
    m_oauthPanel->setVisible(oauth);
    // Measured only after both have been switched; in between, the height would count both sets of
    // fields or neither.
    fitToContents();
}

// Moves a visible dialog from its old preferred size to the new one. Say the old hint was 900 by
// 700, the user made the window 950 by 720, and the new hint is 900 by 640: extra is 50 by 20 and
// the result 950 by 660, if the screen has room. A side the user made smaller than the hint counts
// as no extra. A hidden dialog only has its new hint noted.
void SettingsDialog::fitToContents()
{
    // What the user added to the size is kept; what the hidden fields took is
    // given back.
    const QSize extra = isVisible() ? (size() - m_fittedHint).expandedTo(QSize(0, 0)) : QSize();
    // The layouts above would hear of the fields shown or hidden through
    // posted events; the sizes are wanted now, from the inside out.
    for (QWidget *widget = m_authenticationGroup; widget && widget != this; widget = widget->parentWidget()) {
        // Not every ancestor has a layout of its own: QTabWidget places its pages itself.
        if (widget->layout())
            widget->layout()->activate();
        // Tells the parent that this widget's size hint is out of date, so the next step up
        // measures it anew.
        widget->updateGeometry();
    }
    layout()->activate();
    // Replaced only now, since extra above had to be worked out from the old hint.
    m_fittedHint = preferredSize();
    if (isVisible())
        resize(fittingSize(m_fittedHint + extra));
}

QSize SettingsDialog::preferredSize() const
{
    // Room enough that addresses and the recipient list are not cramped,
    // where the pages themselves would be content with less.
    const QFontMetrics metrics = fontMetrics();
    return sizeHint().expandedTo(QSize(metrics.averageCharWidth() * 120, metrics.height() * 38));
}

// Cuts a wanted size to the screen and then raises it to the layout's minimum. The order decides
// who wins: on a screen smaller than the minimum, the dialog stays usable and overruns the screen.
// Without a screen the wanted size is returned unchanged.
QSize SettingsDialog::fittingSize(QSize wanted) const
{
    const QScreen *shown = screen();
    if (!shown)
        return wanted;
    // Room for the window's frame and title bar.
    const QSize frame = frameGeometry().size() - geometry().size();
    // The frame can still measure zero before the window is shown, so at least 8 by 32 is set
    // aside: an available area of 1024 by 600 then leaves 1016 by 568.
    const QSize room = shown->availableSize() - frame.expandedTo(QSize(8, 32));
    return wanted.boundedTo(room).expandedTo(minimumSizeHint());
}

// Finds the page by ancestry, so a control nested in groups and inner widgets is found as well.
// One that lies on no page leaves the current page showing.
void SettingsDialog::showPageOf(const QWidget *control)
{
    for (int i = 0; i < m_pages->count(); ++i) {
        if (m_pages->widget(i)->isAncestorOf(control))
            m_pages->setCurrentIndex(i);
    }
}

// Sizes the dialog at its first showing only; later showings keep the size the user left. The base
// class comes last because it may place the dialog relative to its parent, which needs the final
// size.
void SettingsDialog::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        // At its first showing the dialog takes the size its pages need, no
        // more than the screen holds.
        m_placed = true;
        layout()->activate();
        m_fittedHint = preferredSize();
        resize(fittingSize(m_fittedHint));
    }
    QDialog::showEvent(event);
}

void SettingsDialog::chooseCaFile()
{
    FileDialogState &dialog = m_fileDialogs.open;
    // The recipient list's commands use the same dialog state and may have left a table's name and
    // filter in it, so both are set anew.
    dialog.fileName = m_caFileEdit->text();
    dialog.filter = tr("Сертификаты (*.pem *.crt)|*.pem;*.crt|Все файлы (*.*)|*.*");
    // The shared open dialog; the first file chosen counts.
    if (m_prompter.executeOpen(dialog))
        m_caFileEdit->setText(dialog.fileName);
}

// Typing the sender's address proposes it as the login and its provider's
// SMTP host.
void SettingsDialog::senderAddressEdited(const QString &address)
{
    // Runs at each keystroke, so login and host follow the address as it grows. The port and
    // protection are left alone.
    m_loginEdit->setText(address);
    m_smtpHostEdit->setText(AddressUtils::guessSmtpHost(address));
}

// A reset would empty the recipient list under the run, so it is held back along with the editor's
// own commands. Applying stays possible.
void SettingsDialog::setRunActive(bool active)
{
    m_resetButton->setEnabled(!active);
    m_recipientEditor->setRunActive(active);
}

void SettingsDialog::selectRecipient(int row)
{
    m_recipientEditor->selectEntry(row);
}

void SettingsDialog::resetSettings()
{
    // Guards calls that do not come from a click; during a run nothing is reset.
    if (!m_resetButton->isEnabled())
        return;
    // A freshly constructed MailSettings supplies the default values; only the host has a reset
    // value of its own.
    MailSettings reset;
    reset.smtpHost = MailSettings::resetSmtpHost();
    setSettings(reset);
    // The recipients are not part of MailSettings, so setSettings() does not touch them. The
    // signal goes out last, when the widgets and the list are already reset.
    m_recipientEditor->clearList();
    emit resetRequested();
}

// Applying is closing: for a visible dialog, close() leads through reject() to done(), and that is
// where applied() is emitted.
void SettingsDialog::applySettings()
{
    close();
}

// The Apply button, Escape and the window's close box all end here, so the values are applied
// whatever the result code says. They are read and sent out before the base class hides the
// dialog.
void SettingsDialog::done(int result)
{
    emit applied(settings());
    QDialog::done(result);
}
