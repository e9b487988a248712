// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class LabeledEdit;
class PasswordVault;
class Prompter;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class TForm1;

// The settings dialog: sender, SMTP server, subject, format, authorization
// and the recipient list. Its controls are the one copy of these values for
// the whole run of the program; the mailing run reads them from here. They
// are loaded from the settings file when the dialog is created and saved
// when it is closed and when it is destroyed.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    // form1 lends its pictures, file dialogs, prompts and the two Clear
    // commands; it must outlive the dialog.
    explicit TForm2(TForm1 &form1, QWidget *parent = nullptr);
    ~TForm2() override;

    // The owned controls in creation order. A labeled edit's position in it
    // is its key in the settings file, so the order must never change.
    const QList<QWidget *> &components() const { return m_components; }

    // Settings values as the controls hold them now.
    QString authorAddress() const;
    QString authorName() const;
    QString smtpHost() const;
    QString smtpPort() const;
    QString responseTimeout() const;
    QString subject() const;
    bool sendAsHtml() const;
    bool authorization() const;
    QString login() const;
    QString password() const;
    QString passwordAgain() const;

    // Recipient list.
    int recipientCount() const;
    QString recipientEntry(int index) const;
    bool isRecipientChecked(int index) const;
    void setRecipientChecked(int index, bool checked);
    void selectRecipient(int index);
    void addRecipient(const QString &entry, bool checked);

    // Settings file; errors go to the prompter and the method returns false.
    bool LoadSettings();
    bool SaveSettings();

    void UpdateRecipientCount();

public slots:
    void CheckBox1Click();
    void LabeledEdit1Change();
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void BitBtn8Click();
    void BitBtn9Click();
    void BitBtn15Click();
    void BitBtn1Click();

    // Closing the dialog in any way stores the settings.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    QLabel *picture(const char *name, QWidget *parent, const QRect &geometry, const QString &pictureName);
    LabeledEdit *labeledEdit(
        const char *name, QWidget *parent, const QRect &geometry, const QString &caption);
    QPushButton *bitBtn(const char *name, QWidget *parent, const QRect &geometry, const QString &caption,
        void (TForm2::*handler)());
    void setCheckedAll(bool checked);
    PasswordVault &vault();

    TForm1 &m_form1;
    QList<QWidget *> m_components;
    // Seals the stored passwords; made on first use.
    std::unique_ptr<PasswordVault> m_vault;
    // The settings file exists but could not be read at start.
    bool m_settingsUnreadable = false;

    QLabel *Image4 = nullptr; // beside the HTML format box
    QLabel *Image5 = nullptr; // beside the subject's label
    QGroupBox *GroupBox1 = nullptr; // author
    QLabel *Image1 = nullptr;
    LabeledEdit *LabeledEdit1 = nullptr; // author address
    LabeledEdit *LabeledEdit2 = nullptr; // author name
    QGroupBox *GroupBox2 = nullptr; // SMTP server
    QLabel *Image2 = nullptr;
    LabeledEdit *LabeledEdit3 = nullptr; // SMTP host
    LabeledEdit *LabeledEdit7 = nullptr; // SMTP port
    LabeledEdit *LabeledEdit8 = nullptr; // response wait time, ms
    LabeledEdit *LabeledEdit6 = nullptr; // subject
    QCheckBox *CheckBox2 = nullptr; // send as HTML
    QGroupBox *GroupBox6 = nullptr; // authorization
    QLabel *Image3 = nullptr;
    QCheckBox *CheckBox1 = nullptr; // authorization on/off
    LabeledEdit *LabeledEdit4 = nullptr; // login
    LabeledEdit *LabeledEdit5 = nullptr; // password
    LabeledEdit *LabeledEdit10 = nullptr; // password again
    QGroupBox *GroupBox4 = nullptr; // recipients
    QLabel *Image7 = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Label1 = nullptr; // recipient count
    QListWidget *CheckListBox1 = nullptr; // recipient entries with check marks
    QPushButton *BitBtn3 = nullptr; // open list
    QPushButton *BitBtn4 = nullptr; // save list
    QPushButton *BitBtn5 = nullptr; // add entry
    QPushButton *BitBtn6 = nullptr; // delete entry
    QPushButton *BitBtn7 = nullptr; // clear list
    QPushButton *BitBtn8 = nullptr; // check all
    QPushButton *BitBtn9 = nullptr; // uncheck all
    QPushButton *BitBtn15 = nullptr; // reset
    QPushButton *BitBtn1 = nullptr; // apply and close
};
