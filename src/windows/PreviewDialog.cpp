// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreviewDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

PreviewDialog::PreviewDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("previewDialog"));
    setWindowTitle(tr("Предпросмотр"));
    m_recipient = new QLabel;
    m_subject = new QLabel;
    for (QLabel *label : { m_recipient, m_subject }) {
        // Entries and subjects come from outside: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
    }
    m_body = new QTextBrowser;
    m_body->setObjectName(QStringLiteral("previewBody"));
    m_body->setOpenLinks(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *header = new QFormLayout;
    header->addRow(tr("Кому:"), m_recipient);
    header->addRow(tr("Тема:"), m_subject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_body, 1);
    layout->addWidget(buttons);
    resize(640, 480);
}

void PreviewDialog::showLetter(const QString &recipient, const QString &subject, const QString &body, bool html)
{
    m_recipient->setText(recipient);
    m_subject->setText(subject);
    if (html)
        m_body->setHtml(body);
    else
        m_body->setPlainText(body);
}

QString PreviewDialog::recipientText() const
{
    return m_recipient->text();
}

QString PreviewDialog::subjectText() const
{
    return m_subject->text();
}

QString PreviewDialog::bodyText() const
{
    return m_body->toPlainText();
}
