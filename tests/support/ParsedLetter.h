// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A rendered letter read back with GMime, the way a mail reader sees it: its
// top-level headers and every MIME part in order, containers included.
class ParsedLetter
{
public:
    struct Part
    {
        int depth = 0; // 0 for the letter's own body
        QByteArray type; // "multipart/related", "image/png", ...
        QByteArray charset;
        QByteArray contentId; // without angle brackets
        QByteArray disposition;
        QByteArray typeParameter; // the multipart's "type" parameter
        QString fileName;
        QByteArray content; // decoded transfer encoding
        QString text; // content of a text part in its charset
    };

    explicit ParsedLetter(const QByteArray &wire);

    bool isValid() const { return m_valid; }
    // Every value of a top-level header, as written (unfolded).
    QList<QByteArray> headers(const char *name) const;
    // The first value of a top-level header as a reader shows it:
    // encoded-words decoded.
    QString decodedHeader(const char *name) const;
    // The display names of an address header's mailboxes, decoded.
    QStringList mailboxNames(const char *name) const;
    const QList<Part> &parts() const { return m_parts; }
    QList<Part> partsOfType(const QByteArray &type) const;
    // One line per part, "type" indented by two spaces per level.
    QStringList structure() const;

private:
    bool m_valid = false;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QList<Part> m_parts;
};
