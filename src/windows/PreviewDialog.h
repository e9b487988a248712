// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class LetterBrowser;
class LetterParts;
class QLabel;

// The letter as one recipient will receive it: whom it goes to, its subject
// and the composed letter's text, placeholders filled in, with the pictures
// it carries. Nothing outside the letter is fetched and no script runs. A
// letter of pictures with hardly any words gets a gentle warning.
class PreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewDialog(QWidget *parent = nullptr);

    // files names the recipient's own files (or says what is wrong with
    // them); empty hides the line.
    void showLetter(const QString &recipient, const QString &subject, const LetterParts &letter,
        const QString &files = QString());

    QString recipientText() const;
    QString subjectText() const;
    QString filesText() const;
    QString bodyText() const;
    // The warning under the letter; empty when there is none.
    QString warningText() const;

private:
    QLabel *m_recipient = nullptr;
    QLabel *m_subject = nullptr;
    QLabel *m_files = nullptr;
    QLabel *m_filesCaption = nullptr;
    LetterBrowser *m_body = nullptr;
    QLabel *m_warning = nullptr;
};
