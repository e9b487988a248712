// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"
#include "DeliveryRequest.h"

#include <QObject>
#include <QString>

#include <utility>

// How one delivery ended.
struct DeliveryOutcome
{
    enum Result {
        // The server took the message.
        Sent,
        // Connected, but the server refused or the transfer failed.
        Failed,
        // The connection could not be made (or not closed): the run ends.
        ConnectionFailed,
        // The server's certificate is not trusted: certificate says which,
        // so the user can be asked whether to accept it.
        UntrustedCertificate,
        // The whole letter went out but no answer to it came in time: the
        // server may have kept it. Never sent again on its own.
        Unknown,
    };
    DeliveryOutcome() = default;
    DeliveryOutcome(Result result, QString reason = {})
        : result(result)
        , reason(std::move(reason))
    { }

    Result result = Failed;
    // Why it failed, in words for the report; empty on success.
    QString reason;
    // Failed only: the server deferred the message (a 4xx reply) or the
    // connection timed out or dropped; the same letter may go through later.
    bool temporary = false;
    // The server's reply code when a refusal ended the delivery, else 0.
    int replyCode = 0;
    // Failed and temporary: the server turned the connection away because
    // too many were open; fewer connections will get the letter through.
    bool tooManyConnections = false;
    // Failed and temporary: no reply came at all; the server stopped
    // answering, stalled or dropped the connection (not a refusal).
    bool connectionLost = false;
    // Failed: the server refused the login. Replies 530, 534 and 535 count
    // as that whether or not this is set.
    bool loginRefused = false;
    // Failed: the letter is larger than the server takes; so is every
    // letter of the run, near enough.
    bool tooBig = false;
    // UntrustedCertificate only.
    CertificateDetails certificate;
};

// Performs one delivery at a time without blocking the caller's thread.
// Signals arrive on the thread that owns the object, in order, and every
// start() is answered by exactly one finished().
class Delivery : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start(const DeliveryRequest &request) = 0;
    // Cuts the delivery under way short; finished() still follows.
    virtual void cancel() = 0;

    // Called from a slot of letterEnding(): the closing "." waits until
    // releaseLetterEnd(), while the listener finishes what must come before
    // it (the journal's record reaching the disk).
    void holdLetterEnd() { m_letterEndHeld = true; }
    void releaseLetterEnd()
    {
        if (std::exchange(m_letterEndHeld, false))
            letterEndReleased();
    }
    bool isLetterEndHeld() const { return m_letterEndHeld; }

signals:
    // A status line of the SMTP client («Соединение с 127.0.0.1…» ...).
    void statusLine(const QString &line);
    // The message data begins to go out: its size after the header block.
    void writeBegin(qint64 total);
    // Bytes written so far in the current write phase.
    void writeProgress(qint64 written);
    void writeEnd();
    // The letter is written but for its closing "."; it goes out when the
    // connected slots return (or, held, once released), so a record of it
    // made there precedes it.
    void letterEnding();
    void finished(const DeliveryOutcome &outcome);

protected:
    // The held "." may go now.
    virtual void letterEndReleased() { }

private:
    bool m_letterEndHeld = false;
};
