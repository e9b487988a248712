// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class EncodedAttachmentCache;

// The pictures of an HTML letter that live on this computer: local files
// (a file: URL, an absolute path, or a path relative to the folder the letter
// was loaded from) and data: URIs. They travel inside the message as parts of
// a multipart/related body, and the markup refers to them by Content-ID, so
// the recipient sees them without fetching anything and no local path leaves
// the computer. Remote (http, https, //host) and other references are left
// alone.
//
// <img src> and the old background attribute are found with gumbo; only their
// values are rewritten in the original text, so the rest of the markup stays
// byte for byte as the editor wrote it.
class InlinePictures
{
public:
    struct Picture
    {
        QString contentId; // without angle brackets; the markup says cid:<contentId>
        QString fileName; // name without folder, for the part's disposition
        QByteArray mimeType; // type/subtype, plain tokens only
        QByteArray data;
        // The file it was read from; empty for a data: URI.
        QString path;
    };

    // Reads every local picture of html, the same picture (same file or same
    // bytes) once. A picture that cannot be read fails the whole letter with
    // a reason: a broken image sent to every recipient, with the path of a
    // file on this computer in its markup, is worse than a stop the user can
    // fix and resend.
    // With a cache, files are read through it: once per run, not per letter.
    bool collect(const QString &html, const QString &baseFolder, QString *error = nullptr,
        EncodedAttachmentCache *cache = nullptr);

    // The markup with every local picture's reference turned into cid:, or
    // the markup unchanged when there is none.
    QString html() const { return m_html; }
    const QList<Picture> &pictures() const { return m_pictures; }
    // Bytes of the distinct pictures as read, before base64 (which adds a third).
    qint64 totalSize() const;

    // For a warning before a run: the bytes of the letter's distinct local
    // pictures, or -1 with a reason when one of them cannot be read.
    static qint64 totalSize(const QString &html, const QString &baseFolder, QString *error = nullptr);

private:
    QString m_html;
    QList<Picture> m_pictures;
};
