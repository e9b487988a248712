// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// One outgoing letter for one recipient: multipart/mixed with the text first
// and one base64 part per attached file after it, From, one To, Subject, Date
// and Message-ID. A plain letter's text is one text/plain part. An HTML
// letter's text is multipart/alternative: a text/plain twin made from the
// HTML, then the HTML - itself inside multipart/related with one inline part
// per distinct local picture when it has such pictures. Header words and each
// text use windows-1251 when it can hold them and UTF-8 otherwise, so no
// character is ever lost.
//
// render() writes the letter once, exactly as it goes on the wire (CR LF line
// ends, no line over 998 characters, no dot-stuffing: the transport does that).
// Attached files are opened when added and read while rendering.
//
// One instance is used by one thread at a time; separate instances may be used
// on separate threads.
class MailMessage
{
public:
    MailMessage();
    ~MailMessage();
    Q_DISABLE_COPY_MOVE(MailMessage)

    // Drops everything: subject, addresses, parts and the rendered bytes.
    void clear();

    // Control characters (CR, LF, NUL, ...) in the subject and in display
    // names become spaces, so they can never start or break a header.
    void setSubject(const QString &subject);
    // An address that could break a header or an SMTP command (controls,
    // spaces, angle brackets, no single "@") is refused with a reason.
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
    // brackets), is refused with a reason. An empty target removes both.
    bool setUnsubscribe(const QString &target, QString *error = nullptr);
    // Adds the file under its name without folder; false when it cannot be opened.
    bool addAttachment(const QString &path, QString *error = nullptr);

    QString fromAddress() const;
    QStringList recipientAddresses() const;

    // Writes the letter into memory; false (with a reason) when an attached
    // file cannot be read.
    bool render(QString *error = nullptr);
    // The rendered letter; valid until the next render() or clear().
    const char *wireData() const;
    qint64 wireSize() const;
    // Length of the header block, its closing empty line included.
    qint64 headerSize() const;
    // A copy of the rendered letter, for tests and tools.
    QByteArray wireBytes() const;
    // Frees the rendered bytes once they have been sent.
    void discardRendering();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
