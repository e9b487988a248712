// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MailSettings.h"

#include <QDialog>

class OAuthSignInPanel;
class Prompter;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class RecipientList;
class RecipientListEditor;
struct FileDialogs;

// The settings dialog: sender, SMTP server, subject, format, authorization
// and the recipient list. It edits a copy of the mail settings and hands it
// on through applied() when the user applies or closes it; the recipient
// list is the program's one shared model, edited in place.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    SettingsDialog(const MailSettings &settings, RecipientList &recipients, Prompter &prompter,
        FileDialogs &fileDialogs, QWidget *parent = nullptr);

    // The settings as the controls hold them now.
    MailSettings settings() const;
    void setSettings(const MailSettings &settings);

    RecipientListEditor *recipientEditor() const { return m_recipientEditor; }
    OAuthSignInPanel *oauthPanel() const { return m_oauthPanel; }
    // Brings forward the page that holds control.
    void showPageOf(const QWidget *control);

public slots:
    // Reset, and the list commands that would pull entries from under a run,
    // are off while one is under way.
    void setRunActive(bool active);
    void selectRecipient(int row);
    // «Сбросить»: the defaults of a new setup with the reset host, an empty
    // list; listeners clear the letter and the attachments.
    void resetSettings();
    // «Применить»: applies and closes.
    void applySettings();

    // Closing the dialog in any way applies the settings.
    void done(int result) override;

signals:
    void applied(const MailSettings &settings);
    void resetRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    QWidget *createServerPage();
    QWidget *createServerGroup();
    QWidget *createLetterPage();
    QWidget *createSendingPage();
    void senderAddressEdited(const QString &address);
    // Typing a well-known port picks its protection while the choice is Auto.
    void portEdited(int port);
    void chooseCaFile();
    // «Способ входа»: the password fields, or the sign-in through the browser.
    void authMethodChosen(int index);
    void showCredentials(bool oauth);
    // Follows the fields shown: hidden ones leave no empty room behind.
    void fitToContents();
    // The size the dialog opens with: what its pages need, and no less
    // than a comfortable size for the font.
    QSize preferredSize() const;
    // wanted, within the screen the dialog is on.
    QSize fittingSize(QSize wanted) const;

    Prompter &m_prompter;
    FileDialogs &m_fileDialogs;

    QLineEdit *m_senderAddressEdit = nullptr;
    QLineEdit *m_senderNameEdit = nullptr;
    QLineEdit *m_smtpHostEdit = nullptr;
    QSpinBox *m_smtpPortBox = nullptr;
    QSpinBox *m_replyWaitBox = nullptr;
    QComboBox *m_securityBox = nullptr;
    QLineEdit *m_caFileEdit = nullptr;
    QSpinBox *m_pauseBox = nullptr;
    QSpinBox *m_perHourBox = nullptr;
    QSpinBox *m_perDayBox = nullptr;
    QSpinBox *m_retriesBox = nullptr;
    QSpinBox *m_retryPauseBox = nullptr;
    QSpinBox *m_connectionsBox = nullptr;
    QLineEdit *m_unsubscribeEdit = nullptr;
    QLineEdit *m_subjectEdit = nullptr;
    QCheckBox *m_sendAsHtmlBox = nullptr;
    QGroupBox *m_authenticationGroup = nullptr;
    QLineEdit *m_loginEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLineEdit *m_passwordAgainEdit = nullptr;
    QComboBox *m_authMethodBox = nullptr;
    QWidget *m_passwordFields = nullptr;
    QTabWidget *m_pages = nullptr;
    OAuthSignInPanel *m_oauthPanel = nullptr;
    RecipientListEditor *m_recipientEditor = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    // The size hint the dialog was last fitted to.
    QSize m_fittedHint;
    bool m_placed = false;
};
