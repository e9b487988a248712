// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class EncodedAttachmentCache;
class HtmlDocument;

// The pictures of an HTML letter that travel inside it: those the user put
// into the letter (pasted or inserted in the editor, as data: URIs) and
// those a loaded HTML file names relative to its own folder, inside that
// folder. They travel as parts of a multipart/related body, and the markup
// refers to them by Content-ID, so the recipient sees them without fetching
// anything. Each must be a PNG, JPEG, GIF or WebP picture by its bytes.
//
// A letter can name any file, and a recipient table or a received letter can
// end up in one, so nothing else of this computer goes out: a file: URL, an
// absolute path, a path that leads out of the letter's folder (by "../" or a
// link) and a file that is no such picture fail the letter with a reason
// naming the reference. Remote (http, https, //host) and other references,
// and those holding a placeholder ("{{"), are left alone.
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
        QByteArray mimeType; // image/png, image/jpeg, image/gif or image/webp
        QByteArray data;
        // The file it was read from; empty for a data: URI.
        QString path;
    };

    // Reads every picture of html that travels inside it, the same picture
    // (same file or same bytes) once. A picture that cannot be read or may
    // not go fails the whole letter with a reason: a broken image sent to
    // every recipient, with the path of a file on this computer in its
    // markup, is worse than a stop the user can fix and resend.
    // With a cache, files are read through it: once per run, not per letter.
    bool collect(const QString &html, const QString &baseFolder, QString *error = nullptr,
        EncodedAttachmentCache *cache = nullptr);
    // The same, from html already parsed (document read from html's UTF-8).
    bool collect(const HtmlDocument &document, const QString &html, const QString &baseFolder,
        QString *error = nullptr, EncodedAttachmentCache *cache = nullptr);

    // The markup with every local picture's reference turned into cid:, or
    // the markup unchanged when there is none.
    QString html() const { return m_html; }
    const QList<Picture> &pictures() const { return m_pictures; }
    // Bytes of the distinct pictures as read, before base64 (which adds a third).
    qint64 totalSize() const;

    // The picture addresses of the markup (<img src> and background values,
    // entities decoded), in order: for the check before a run.
    static QStringList references(const QString &html);

    // For a warning before a run: the bytes of the letter's distinct local
    // pictures, or -1 with a reason when one of them cannot be read.
    static qint64 totalSize(const QString &html, const QString &baseFolder, QString *error = nullptr);

    // The markup with every picture that lies in baseFolder, named by a
    // relative path, put in as a data: URI, so that it shows and travels
    // wherever the markup is opened from. Any other reference, and a
    // picture that cannot be read, stays as it was.
    static QString withFilesAsData(const QString &html, const QString &baseFolder);

private:
    QString m_html;
    QList<Picture> m_pictures;
};
