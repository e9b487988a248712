// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;

// One message that came into the sender's mailbox, parsed by GMime: its
// headers decoded, its parts walked. Everything in it is outside input, so
// every text handed out has its control characters removed.
class ReceivedMessage
{
public:
    explicit ReceivedMessage(QByteArrayView bytes);
    ~ReceivedMessage();
    ReceivedMessage(const ReceivedMessage &) = delete;
    ReceivedMessage &operator=(const ReceivedMessage &) = delete;

    bool isValid() const { return m_message != nullptr; }

    // The header's value unfolded, encoded words decoded and runs of white
    // space made one space; empty when the header is missing.
    QString header(const char *name) const;
    // The Message-ID without its angle brackets, as GMime gives it.
    QString messageId() const;
    QDateTime date() const;
    // The addresses of every mailbox in From (groups opened).
    QStringList fromAddresses() const;
    // Whether a mail server rather than a person sent it: From is
    // MAILER-DAEMON or postmaster.
    bool isFromMailSystem() const;
    // The addresses the message was written or delivered to: To, Cc and the
    // receiving server's Delivered-To, X-Original-To and Envelope-To.
    QStringList recipientAddresses() const;

    GMimeObject *body() const;

    // "type/subtype" in lower case.
    static QString contentType(GMimeObject *part);
    // A parameter of the part's Content-Type, as written; empty when missing.
    static QString contentTypeParameter(GMimeObject *part, const char *name);
    // The part's content with its transfer encoding undone.
    static QByteArray content(GMimeObject *part);
    // A text part's content as text, in the charset it names.
    static QString text(GMimeObject *part);
    // The Message-ID of a returned original: a message/rfc822 part, or the
    // headers alone (text/rfc822-headers, message/global-headers).
    static QString embeddedMessageId(GMimeObject *part);
    // The Message-ID of a message's text (headers alone are enough).
    static QString messageIdOf(QByteArrayView headers);

    // The text without control characters and marks that reorder text on
    // screen (tabs and line ends become spaces), runs of white space made one.
    static QString cleaned(const QString &text);

private:
    GMimeMessage *m_message = nullptr;
};
