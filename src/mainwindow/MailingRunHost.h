// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunHost.h"

class TForm1;
class TForm2;

// The mailing run's view of the two windows: settings and recipients from
// the settings dialog, the body and attachments, report, status, title and
// progress bar from the main window.
class MailingRunHost : public RunHost
{
public:
    explicit MailingRunHost(TForm1 &form1);

    QString authorAddress() const override;
    QString authorName() const override;
    QString smtpHost() const override;
    QString portText() const override;
    QString waitTimeText() const override;
    QString subject() const override;
    bool sendAsHtml() const override;
    bool authorization() const override;
    QString login() const override;
    QString password() const override;
    QString passwordAgain() const override;

    int recipientCount() const override;
    QString recipientText(int index) const override;
    bool isRecipientChecked(int index) const override;
    void setRecipientChecked(int index, bool checked) override;
    void selectRecipient(int index) override;

    QStringList attachmentNames() const override;
    QString GetBodyHtml() override;
    QString GetBodyText() override;

    void appendReportLine(const QString &line) override;
    void clearReport() override;
    void ScrollReportToEnd() override;
    void setStatusText(const QString &text) override;
    QString applicationTitle() const override;
    void setApplicationTitle(const QString &title) override;
    void setProgressVisible(bool visible) override;
    void setProgressRange(qint64 maximum) override;
    void setProgressPosition(qint64 position) override;
    bool isMinimized() const override;
    void alertTaskbar() override;
    Prompter &prompter() override;

private:
    // The settings dialog is made after the main window; until then the run
    // sees no settings and no recipients.
    TForm2 *form2() const;

    TForm1 &m_form1;
};
