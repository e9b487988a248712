// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsDialog.h"

#include "AddressUtils.h"
#include "RecipientList.h"
#include "RecipientListEditor.h"
#include "SvgPicture.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

namespace {

constexpr int MaxReplyWaitMs = 3'600'000;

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

QLineEdit *lineEdit(const char *name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// A text field's number for a spin box; what is no whole number in range
// falls back to the usual value.
int numberOr(const QString &text, int fallback, int minimum, int maximum)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= minimum && value <= maximum ? value : fallback;
}

} // namespace

SettingsDialog::SettingsDialog(const MailSettings &settings, RecipientList &recipients, Prompter &prompter,
    FileDialogs &fileDialogs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("Настройки"));
    m_recipientEditor = new RecipientListEditor(recipients, prompter, fileDialogs);
    createControls();
    setSettings(settings);
}

void SettingsDialog::createControls()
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
    connect(m_senderAddressEdit, &QLineEdit::textEdited, this, &SettingsDialog::senderAddressEdited);

    auto *serverGroup = new QGroupBox(tr("SMTP cервер"));
    serverGroup->setObjectName(QStringLiteral("serverGroup"));
    m_smtpHostEdit = lineEdit("smtpHost");
    m_smtpPortBox = new QSpinBox;
    m_smtpPortBox->setObjectName(QStringLiteral("smtpPort"));
    m_smtpPortBox->setRange(1, 65535);
    m_replyWaitBox = new QSpinBox;
    m_replyWaitBox->setObjectName(QStringLiteral("replyWait"));
    m_replyWaitBox->setRange(0, MaxReplyWaitMs);
    m_replyWaitBox->setSingleStep(1000);
    m_replyWaitBox->setSuffix(tr(" мс"));
    m_replyWaitBox->setGroupSeparatorShown(false);
    auto *hostColumn = new QVBoxLayout;
    addField(hostColumn, tr("Адрес:"), m_smtpHostEdit);
    auto *portColumn = new QVBoxLayout;
    addField(portColumn, tr("Порт:"), m_smtpPortBox);
    auto *waitColumn = new QVBoxLayout;
    addField(waitColumn, tr("Время ожидания ответа:"), m_replyWaitBox);
    auto *serverLayout = new QHBoxLayout(serverGroup);
    serverLayout->addWidget(picture(QStringLiteral("server"), 24, this));
    serverLayout->addLayout(hostColumn, 3);
    serverLayout->addLayout(portColumn, 1);
    serverLayout->addLayout(waitColumn, 2);

    m_subjectEdit = lineEdit("subject");
    auto *subjectFields = new QVBoxLayout;
    addField(subjectFields, tr("Тема письма (не обязательно):"), m_subjectEdit);
    m_sendAsHtmlBox = new QCheckBox(tr("Отправить сообщение в формате HTML"));
    m_sendAsHtmlBox->setObjectName(QStringLiteral("sendAsHtml"));
    auto *subjectLayout = new QGridLayout;
    subjectLayout->addWidget(picture(QStringLiteral("subject"), 32, this), 0, 0);
    subjectLayout->addLayout(subjectFields, 0, 1);
    subjectLayout->addWidget(picture(QStringLiteral("html"), 32, this), 1, 0);
    subjectLayout->addWidget(m_sendAsHtmlBox, 1, 1);
    subjectLayout->setRowStretch(2, 1);

    // The group's check box turns authorization on and enables its fields.
    m_authenticationGroup = new QGroupBox(tr("Авторизация"));
    m_authenticationGroup->setObjectName(QStringLiteral("useAuthentication"));
    m_authenticationGroup->setCheckable(true);
    m_loginEdit = lineEdit("login");
    m_passwordEdit = lineEdit("password");
    m_passwordAgainEdit = lineEdit("passwordAgain");
    for (QLineEdit *secret : { m_passwordEdit, m_passwordAgainEdit })
        secret->setEchoMode(QLineEdit::Password);
    auto *loginColumn = new QVBoxLayout;
    addField(loginColumn, tr("Логин:"), m_loginEdit);
    auto *passwordColumn = new QVBoxLayout;
    addField(passwordColumn, tr("Пароль:"), m_passwordEdit);
    auto *againColumn = new QVBoxLayout;
    addField(againColumn, tr("Повторите пароль:"), m_passwordAgainEdit);
    auto *authenticationLayout = new QGridLayout(m_authenticationGroup);
    authenticationLayout->addWidget(picture(QStringLiteral("key"), 24, this), 0, 0, 2, 1);
    authenticationLayout->addLayout(loginColumn, 0, 1, 1, 2);
    authenticationLayout->addLayout(passwordColumn, 1, 1);
    authenticationLayout->addLayout(againColumn, 1, 2);

    m_resetButton = new QPushButton(SvgPicture::icon(QStringLiteral("reset")), tr("Сбросить"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_applyButton = new QPushButton(SvgPicture::icon(QStringLiteral("apply")), tr("Применить"));
    m_applyButton->setObjectName(QStringLiteral("applyButton"));
    for (QPushButton *button : { m_resetButton, m_applyButton }) {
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

    auto *layout = new QGridLayout(this);
    layout->addWidget(senderGroup, 0, 0);
    layout->addWidget(serverGroup, 0, 1);
    layout->addLayout(subjectLayout, 1, 0);
    layout->addWidget(m_authenticationGroup, 1, 1);
    layout->addWidget(m_recipientEditor, 2, 0, 1, 2);
    layout->addLayout(buttons, 3, 0, 1, 2);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);

    QWidget *const tabOrder[] = { m_senderAddressEdit, m_senderNameEdit, m_smtpHostEdit, m_smtpPortBox,
        m_replyWaitBox, m_subjectEdit, m_sendAsHtmlBox, m_authenticationGroup, m_loginEdit, m_passwordEdit,
        m_passwordAgainEdit, m_recipientEditor, m_resetButton, m_applyButton };
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

MailSettings SettingsDialog::settings() const
{
    MailSettings s;
    s.senderAddress = m_senderAddressEdit->text();
    s.senderName = m_senderNameEdit->text();
    s.smtpHost = m_smtpHostEdit->text();
    s.smtpPort = QString::number(m_smtpPortBox->value());
    s.replyWaitMs = QString::number(m_replyWaitBox->value());
    s.subject = m_subjectEdit->text();
    s.sendAsHtml = m_sendAsHtmlBox->isChecked();
    s.useAuthentication = m_authenticationGroup->isChecked();
    s.login = m_loginEdit->text();
    s.password = m_passwordEdit->text();
    s.passwordAgain = m_passwordAgainEdit->text();
    return s;
}

void SettingsDialog::setSettings(const MailSettings &settings)
{
    const MailSettings defaults;
    m_senderAddressEdit->setText(settings.senderAddress);
    m_senderNameEdit->setText(settings.senderName);
    m_smtpHostEdit->setText(settings.smtpHost);
    m_smtpPortBox->setValue(numberOr(settings.smtpPort, defaults.smtpPort.toInt(), 1, 65535));
    m_replyWaitBox->setValue(numberOr(settings.replyWaitMs, defaults.replyWaitMs.toInt(), 0, MaxReplyWaitMs));
    m_subjectEdit->setText(settings.subject);
    m_sendAsHtmlBox->setChecked(settings.sendAsHtml);
    m_authenticationGroup->setChecked(settings.useAuthentication);
    m_loginEdit->setText(settings.login);
    m_passwordEdit->setText(settings.password);
    m_passwordAgainEdit->setText(settings.passwordAgain);
}

// Typing the sender's address proposes it as the login and its provider's
// SMTP host.
void SettingsDialog::senderAddressEdited(const QString &address)
{
    m_loginEdit->setText(address);
    m_smtpHostEdit->setText(SpecUtils::GuessSmtpHost(address));
}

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
    if (!m_resetButton->isEnabled())
        return;
    MailSettings reset;
    reset.smtpHost = MailSettings::resetSmtpHost();
    setSettings(reset);
    m_recipientEditor->clearList();
    emit resetRequested();
}

void SettingsDialog::applySettings()
{
    close();
}

void SettingsDialog::done(int result)
{
    emit applied(settings());
    QDialog::done(result);
}
