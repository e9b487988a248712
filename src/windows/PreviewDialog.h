// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QTextBrowser;

// The letter as one recipient will receive it: whom it goes to, its subject
// and its text, placeholders filled in. Pictures and scripts of the letter
// are not fetched or run.
class PreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewDialog(QWidget *parent = nullptr);

    void showLetter(const QString &recipient, const QString &subject, const QString &body, bool html);

    QString recipientText() const;
    QString subjectText() const;
    QString bodyText() const;

private:
    QLabel *m_recipient = nullptr;
    QLabel *m_subject = nullptr;
    QTextBrowser *m_body = nullptr;
};
