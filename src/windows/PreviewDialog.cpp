// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreviewDialog.h"

#include "LetterBrowser.h"
#include "LetterParts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

// Builds the window once and refills it for each letter shown. The constructor lays the recipient,
// subject and file lines above the letter's body, with a warning line below that starts hidden.
// showLetter() then sets each of these texts again, so one dialog can go from letter to letter
// with nothing left over from the one before. The text getters read the widgets themselves, so
// they report what was last set there and no second copy has to be kept in step.
PreviewDialog::PreviewDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("previewDialog"));
    setWindowTitle(tr("Предпросмотр"));
    m_recipient = new QLabel;
    m_subject = new QLabel;
    m_files = new QLabel;
    m_files->setObjectName(QStringLiteral("previewFiles"));
    for (QLabel *label : { m_recipient, m_subject, m_files }) {
        // Entries and subjects come from outside: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
    }
    m_body = new LetterBrowser;
    m_body->setObjectName(QStringLiteral("previewBody"));
    m_warning = new QLabel;
    m_warning->setObjectName(QStringLiteral("previewWarning"));
    m_warning->setWordWrap(true);
    m_warning->setTextFormat(Qt::PlainText);
    m_warning->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // A Close button has the reject role, so the box answers it with rejected(), not accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *header = new QFormLayout;
    header->addRow(tr("Кому:"), m_recipient);
    header->addRow(tr("Тема:"), m_subject);
    m_filesCaption = new QLabel(tr("Свои файлы:"));
    header->addRow(m_filesCaption, m_files);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_body, 1);
    layout->addWidget(m_warning);
    layout->addWidget(buttons);
    resize(640, 480);
}

void PreviewDialog::showLetter(
    const QString &recipient, const QString &subject, const LetterParts &letter, const QString &files)
{
    m_recipient->setText(recipient);
    m_subject->setText(subject);
    m_files->setText(files);
    // The caption and the value are separate widgets in the form row; hiding just one would leave
    // the other standing alone.
    m_files->setVisible(!files.isEmpty());
    m_filesCaption->setVisible(!files.isEmpty());
    // The pictures are handed over before the body that may refer to them.
    m_body->setPictures(letter.pictures());
    if (letter.isHtml())
        m_body->setHtml(letter.html());
    else
        m_body->setPlainText(letter.text());
    if (letter.isMostlyPictures()) {
        m_warning->setText(
            tr("Письмо почти целиком из картинок, а текста в нём мало. Фильтры спама относятся "
               "к таким письмам строже: добавьте к картинкам несколько абзацев текста."));
    } else {
        m_warning->clear();
    }
    // Visibility follows the text, so the clear() above is what takes a previous letter's warning
    // off the screen.
    m_warning->setVisible(!m_warning->text().isEmpty());
}

QString PreviewDialog::recipientText() const
{
    return m_recipient->text();
}

QString PreviewDialog::filesText() const
{
    return m_files->text();
}

QString PreviewDialog::subjectText() const
{
    return m_subject->text();
}

QString PreviewDialog::bodyText() const
{
    return m_body->toPlainText();
}

QString PreviewDialog::warningText() const
{
    return m_warning->text();
}
