// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class EncodedAttachmentCache;

// One outgoing letter for one recipient: multipart/mixed with the text first
// and one base64 part per attached file after it (the text alone when nothing
// is attached), From, one To, Subject, Date and Message-ID. A plain letter's
// text is one text/plain part. An HTML
// letter's text is multipart/alternative: a text/plain twin made from the
// HTML, then the HTML - itself inside multipart/related with one inline part
// per distinct local picture when it has such pictures. Header words and each
// text use windows-1251 when it can hold them and UTF-8 otherwise, so no
// character is ever lost.
//
// render() makes the letter once, exactly as it goes on the wire (CR LF line
// ends, no line over 998 characters, no dot-stuffing: the transport does that).
// With an attachment cache (the default: one of its own), an attached file is
// encoded when added, or taken from the cache when it is unchanged, and the
// rendered letter is a list of pieces: its own header and text bytes and the
// cache's shared bodies, read by readWire() as the letter goes out. Without a
// cache, attached files are opened when added and the whole letter is
// written into memory while rendering.
//
// One instance is used by one thread at a time; separate instances may be used
// on separate threads.
class MailMessage
{
public:
    MailMessage();
    ~MailMessage();
    Q_DISABLE_COPY_MOVE(MailMessage)

    // Drops everything but the attachment cache: subject, addresses, parts
    // and the rendered letter.
    void clear();

    // The cache attached files are encoded into; letters of one run (and
    // deliveries running side by side) share one so that each file is
    // encoded once. Null: every render encodes the files anew, in memory.
    // Takes effect for attachments added afterwards.
    void setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache);
    std::shared_ptr<EncodedAttachmentCache> attachmentCache() const;

    // Control characters (CR, LF, NUL, ...) in the subject, in display names
    // and in attached files' names become spaces, so they can never start or
    // break a header. Text with "=?" in it goes out so that a reader shows
    // it literally and never decodes what merely looks like an encoded-word
    // (a subject or name as encoded-words of itself, a file name as an RFC
    // 2231 parameter); a subject or name beyond ASCII goes out as our own
    // encoded-words too, one per folded line.
    void setSubject(const QString &subject);
    // An address that could break a header or an SMTP command (controls,
    // spaces, angle brackets, no single "@") is refused with a reason. A
    // domain in another script goes into the header and the envelope in its
    // ASCII form (punycode); a local part in another script stays as it is
    // and needs a server that offers SMTPUTF8 (SmtpClient checks).
    bool setFrom(const QString &address, const QString &name, QString *error = nullptr);
    bool addRecipient(const QString &address, const QString &name, QString *error = nullptr);
    // The text; it always stays the first part. An HTML letter's local
    // pictures (see InlinePictures) are read now, relative paths against
    // baseFolder; false with a reason when one cannot be read, and the letter
    // is then left without text.
    bool setBody(
        const QString &text, bool html, const QString &baseFolder = QString(), QString *error = nullptr);
    // Adds List-Unsubscribe for target, an address (user@host or
    // mailto:user@host) or an https URL, and for an https URL also
    // List-Unsubscribe-Post for one-click unsubscribing. Anything else, or a
    // value that could change what the header says (controls, spaces, angle
    // brackets), is refused with a reason. An "=?" in it is percent-encoded,
    // so it cannot read as an encoded-word. An empty target removes both.
    // A letter with List-Unsubscribe also carries a List-Id made from the
    // sender's domain ("<mailing.example.ru>").
    bool setUnsubscribe(const QString &target, QString *error = nullptr);
    // Whether setUnsubscribe() takes target, for a check before a run.
    static bool checkUnsubscribe(const QString &target, QString *error = nullptr);
    // Who else carries an attached file: every letter of the run (its body
    // is kept in the cache for them), or this letter alone (a recipient's
    // own file: encoded for this letter and let go with it).
    enum class AttachmentUse { EveryLetter, ThisLetterOnly };
    // Adds the file under name, or its own name without folder when name is
    // empty; false when it cannot be opened.
    bool addAttachment(const QString &path, QString *error = nullptr, const QString &name = QString(),
        AttachmentUse use = AttachmentUse::EveryLetter);

    // As they go into the envelope: domains in ASCII form.
    QString fromAddress() const;
    QStringList recipientAddresses() const;

    // Renders the letter; false (with a reason) when an attached file cannot
    // be read.
    bool render(QString *error = nullptr);
    // Whether a rendered letter is there; it stays until the next render(),
    // clear() or discardRendering().
    bool isRendered() const;
    qint64 wireSize() const;
    // Length of the header block, its closing empty line included.
    qint64 headerSize() const;
    // Copies up to maxSize bytes of the rendered letter from offset into
    // buffer: the count copied (0 past the end), or -1 when a cached body
    // cannot be read. Several threads may read one rendered letter at once.
    qint64 readWire(qint64 offset, char *buffer, qint64 maxSize) const;
    // The whole rendered letter in one piece, for tests and the dry run;
    // empty when a cached body cannot be read.
    QByteArray wireBytes() const;
    // Lets go of the rendered letter once it has been sent.
    void discardRendering();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
