// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LetterSource.h"

#include <QCoreApplication>

// The letter of the command-line sender, read from a file: an .html or .htm
// file is sent as HTML, an .rtf file is converted to HTML as the editor's
// Import does, anything else is plain text.
class FileLetter : public LetterSource
{
    Q_DECLARE_TR_FUNCTIONS(FileLetter)
public:
    enum class Format { ByExtension, Html, PlainText };

    // False with a reason for the user when the file cannot be read.
    bool load(const QString &path, Format format, QString *error);

    bool isHtml() const { return m_html; }
    const QString &body() const { return m_body; }
    void setAttachments(const QStringList &files) { m_attachments = files; }
    void setPersonalAttachments(const QList<PersonalAttachment> &attachments) { m_personal = attachments; }

    QStringList attachmentFiles() const override { return m_attachments; }
    QList<PersonalAttachment> personalAttachments() const override { return m_personal; }
    void requestBody(bool html, std::function<void(const QString &body)> done) override;
    QString baseFolder() const override { return m_folder; }

private:
    QString m_body;
    bool m_html = false;
    QStringList m_attachments;
    QList<PersonalAttachment> m_personal;
    QString m_folder;
};
