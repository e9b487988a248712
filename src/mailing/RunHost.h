// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class Prompter;

// What a mailing run needs from the windows around it. Every getter reads the
// control's value at the moment it is called, so changes made in the settings
// dialog during a run apply from the next entry on.
class RunHost
{
public:
    virtual ~RunHost() = default;

    // Sender, server and message settings.
    virtual QString authorAddress() const = 0;
    virtual QString authorName() const = 0;
    virtual QString smtpHost() const = 0;
    virtual QString portText() const = 0;
    // Response wait time in milliseconds, as typed.
    virtual QString waitTimeText() const = 0;
    virtual QString subject() const = 0;
    virtual bool sendAsHtml() const = 0;
    virtual bool authorization() const = 0;
    virtual QString login() const = 0;
    virtual QString password() const = 0;
    virtual QString passwordAgain() const = 0;

    // The recipient list, one entry per position, with its check marks.
    virtual int recipientCount() const = 0;
    virtual QString recipientText(int index) const = 0;
    virtual bool isRecipientChecked(int index) const = 0;
    virtual void setRecipientChecked(int index, bool checked) = 0;
    virtual void selectRecipient(int index) = 0;

    // File names listed for attachment.
    virtual QStringList attachmentNames() const = 0;

    // The editor document as HTML or as rendered text (" " without one).
    virtual QString GetBodyHtml() = 0;
    virtual QString GetBodyText() = 0;

    // Report log, status text, title, progress bar.
    virtual void appendReportLine(const QString &line) = 0;
    virtual void clearReport() = 0;
    virtual void ScrollReportToEnd() = 0;
    virtual void setStatusText(const QString &text) = 0;
    virtual QString applicationTitle() const = 0;
    virtual void setApplicationTitle(const QString &title) = 0;
    virtual void setProgressVisible(bool visible) = 0;
    virtual void setProgressRange(qint64 maximum) = 0;
    virtual void setProgressPosition(qint64 position) = 0;

    // Taskbar attention for a minimised window at the end of a run.
    virtual bool isMinimized() const = 0;
    virtual void alertTaskbar() = 0;

    virtual Prompter &prompter() = 0;
};
