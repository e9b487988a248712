// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakePrompter.h"
#include "RunHost.h"

#include <QList>

// The windows around a mailing run, as plain values a test sets and reads.
class FakeRunHost : public RunHost
{
public:
    // One row of the recipient list; its position is the index that the recipient methods take.
    struct Entry
    {
        QString text;
        bool checked = true;
    };

    QString author = QStringLiteral("author@example.com");
    QString authorFullName;
    QString host = QStringLiteral("127.0.0.1");
    // Port and wait time are texts, as typed, so a test can hand the run something that is not a
    // number, such as "25x".
    QString port = QStringLiteral("25");
    QString waitTime = QStringLiteral("6000");
    QString subjectText;
    bool html = false;
    bool auth = false;
    QString loginText;
    QString passwordText;
    QString passwordAgainText;
    // Tests may shrink this list while a run is under way; recipientCount() then reports the new
    // size at once.
    QList<Entry> entries;
    QStringList attachments;
    QString bodyHtml = QStringLiteral("<head></head><body>Привет</body>");
    QString bodyText = QStringLiteral("Привет");

    QStringList report;
    QString status = QStringLiteral(" Готово");
    // Holds only what setStatusText() was given; the initial status above is not in it. The title
    // history works the same way.
    QStringList statusHistory;
    QString title = QStringLiteral("Tarnwick");
    QStringList titleHistory;
    // Stays -1 until selectRecipient() is called.
    int selected = -1;
    bool progressVisible = false;
    qint64 progressMaximum = 0;
    qint64 progressPosition = 0;
    // Every position set, in order, including the resets to 0.
    QList<qint64> progressPositions;
    bool minimized = false;
    int alerts = 0;
    int bodyReads = 0;
    // Answers the run's questions and keeps the messages shown, so no window opens.
    FakePrompter prompts;

    // Adds entries, every one checked unless listed in `unchecked` (positions).
    void setEntries(const QStringList &texts, const QList<int> &unchecked = {});
    QList<bool> checkMarks() const;

    QString authorAddress() const override { return author; }
    QString authorName() const override { return authorFullName; }
    QString smtpHost() const override { return host; }
    QString portText() const override { return port; }
    QString waitTimeText() const override { return waitTime; }
    QString subject() const override { return subjectText; }
    bool sendAsHtml() const override { return html; }
    bool authorization() const override { return auth; }
    QString login() const override { return loginText; }
    QString password() const override { return passwordText; }
    QString passwordAgain() const override { return passwordAgainText; }

    int recipientCount() const override { return int(entries.size()); }
    // The index must be below recipientCount(): at() and operator[] do not accept a position
    // outside the list, so a caller has to check again after anything that may have removed
    // entries.
    QString recipientText(int index) const override { return entries.at(index).text; }
    bool isRecipientChecked(int index) const override { return entries.at(index).checked; }
    void setRecipientChecked(int index, bool checked) override { entries[index].checked = checked; }
    void selectRecipient(int index) override { selected = index; }

    QStringList attachmentNames() const override { return attachments; }
    QString GetBodyHtml() override;
    QString GetBodyText() override;

    void appendReportLine(const QString &line) override { report.append(line); }
    void clearReport() override { report.clear(); }
    // There is no view to scroll, and the call leaves no trace for a test.
    void ScrollReportToEnd() override { }
    void setStatusText(const QString &text) override;
    // Returns the latest title, whether a test or the run put it there, which lets a test see that
    // the run restores the one it found.
    QString applicationTitle() const override { return title; }
    void setApplicationTitle(const QString &text) override;
    void setProgressVisible(bool visible) override { progressVisible = visible; }
    void setProgressRange(qint64 maximum) override { progressMaximum = maximum; }
    void setProgressPosition(qint64 position) override;
    bool isMinimized() const override { return minimized; }
    void alertTaskbar() override { ++alerts; }
    Prompter &prompter() override { return prompts; }
};
