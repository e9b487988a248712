// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRunHost.h"

#include "MessageBody.h"
#include "TForm1.h"
#include "TForm2.h"

#include <QApplication>
#include <QProgressBar>

#include <algorithm>
#include <limits>

namespace {

// Forwards each request of the mailing run to the window that holds the answer, keeping no copies,
// so the run sees values as they are at the moment of the call. Settings and recipients go through
// form2(), which may be null; everything else goes to the main window by reference. Progress
// values pass through this clamp because the run counts in 64 bits and the bar in int: 5000000000
// becomes 2147483647 and -1 becomes 0.
int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

MailingRunHost::MailingRunHost(TForm1 &form1)
    : m_form1(form1)
{ }

TForm2 *MailingRunHost::form2() const
{
    // Asked anew on each call, so a dialog created after this object is picked up without any
    // notification.
    return m_form1.settingsDialog();
}

QString MailingRunHost::authorAddress() const
{
    return form2() ? form2()->authorAddress() : QString();
}

QString MailingRunHost::authorName() const
{
    return form2() ? form2()->authorName() : QString();
}

QString MailingRunHost::smtpHost() const
{
    return form2() ? form2()->smtpHost() : QString();
}

QString MailingRunHost::portText() const
{
    return form2() ? form2()->smtpPort() : QString();
}

QString MailingRunHost::waitTimeText() const
{
    return form2() ? form2()->responseTimeout() : QString();
}

QString MailingRunHost::subject() const
{
    return form2() ? form2()->subject() : QString();
}

bool MailingRunHost::sendAsHtml() const
{
    return form2() && form2()->sendAsHtml();
}

bool MailingRunHost::authorization() const
{
    return form2() && form2()->authorization();
}

QString MailingRunHost::login() const
{
    return form2() ? form2()->login() : QString();
}

QString MailingRunHost::password() const
{
    return form2() ? form2()->password() : QString();
}

QString MailingRunHost::passwordAgain() const
{
    return form2() ? form2()->passwordAgain() : QString();
}

int MailingRunHost::recipientCount() const
{
    // Zero without a dialog also keeps a loop over the recipients from reaching the index-based
    // methods below.
    return form2() ? form2()->recipientCount() : 0;
}

QString MailingRunHost::recipientText(int index) const
{
    // Needs an existing dialog: unlike the settings getters, this and the two checkbox methods use
    // form2() without testing it. Call them only with an index below recipientCount().
    return form2()->recipientEntry(index);
}

bool MailingRunHost::isRecipientChecked(int index) const
{
    return form2()->isRecipientChecked(index);
}

void MailingRunHost::setRecipientChecked(int index, bool checked)
{
    form2()->setRecipientChecked(index, checked);
}

void MailingRunHost::selectRecipient(int index)
{
    // An index at or past the end is ignored, so a caller may step beyond the last recipient.
    if (form2() && index < form2()->recipientCount())
        form2()->selectRecipient(index);
}

QStringList MailingRunHost::attachmentNames() const
{
    return m_form1.attachmentFiles();
}

QString MailingRunHost::GetBodyHtml()
{
    // The leading :: is needed: inside the class the plain name finds this method, not the free
    // function from MessageBody.h.
    return ::GetBodyHtml(m_form1.editorDocument());
}

QString MailingRunHost::GetBodyText()
{
    return ::GetBodyText(m_form1.editorDocument());
}

void MailingRunHost::appendReportLine(const QString &line)
{
    m_form1.appendReportLine(line);
}

void MailingRunHost::clearReport()
{
    m_form1.clearReport();
}

void MailingRunHost::ScrollReportToEnd()
{
    m_form1.ScrollReportToEnd();
}

void MailingRunHost::setStatusText(const QString &text)
{
    m_form1.setStatusText(text);
}

QString MailingRunHost::applicationTitle() const
{
    return m_form1.windowTitle();
}

void MailingRunHost::setApplicationTitle(const QString &title)
{
    m_form1.setWindowTitle(title);
}

void MailingRunHost::setProgressVisible(bool visible)
{
    m_form1.setProgressBarVisible(visible);
}

void MailingRunHost::setProgressRange(qint64 maximum)
{
    // Maximum and position are clamped separately, not scaled, so above the int limit both stay at
    // 2147483647.
    m_form1.setProgressRange(clampToInt(maximum));
}

void MailingRunHost::setProgressPosition(qint64 position)
{
    m_form1.setProgressPosition(clampToInt(position));
}

bool MailingRunHost::isMinimized() const
{
    return m_form1.isMinimized();
}

void MailingRunHost::alertTaskbar()
{
    // Qt does nothing here when the window is already active.
    QApplication::alert(&m_form1);
}

Prompter &MailingRunHost::prompter()
{
    return m_form1.prompter();
}
