// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "CurlMultiDriver.h"
#include "SendOutcome.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class MailMessage;
struct DeliveryRequest;
struct SmtpTransfer;

// Delivers a rendered MailMessage over one SMTP connection of its own:
// connect, hello, STARTTLS or TLS from the first byte as the security choice
// says, the authentication when asked, envelope, data; the connection is
// closed once the server has answered the letter. No connection outlives the
// delivery. The password goes out only inside TLS, unless the
// choice is None. Each wait for a server reply, each TLS handshake and a
// stall of the data is bounded by the reply wait (the answer to the letter's
// closing "." included, and an answer later than that is not taken); the TCP
// connection by the connect bound. A reply line or a reply longer than
// SmtpMailTransaction allows ends the delivery at once. Once the whole letter
// and its "." are out, a missing or late answer, a cut connection or a cancel
// end the delivery as Unknown: the server may have kept the letter. A
// certificate nothing vouches for ends the delivery as UntrustedCertificate
// with its details, unless it is exactly the pinned one; a resumed TLS session
// is held to the same rule.
//
// Nothing blocks: start() hands the conversation to a CurlMultiDriver on this
// thread's event loop and returns; finished() follows. libcurl connects, says
// hello, starts TLS and signs in; MAIL to the closing "." are the program's
// own (SmtpMailTransaction), so no step waits inside a libcurl call. Clients that share a
// driver run their conversations at once and resume each other's TLS
// sessions. The bounds and cancel() are timers and calls on the event loop,
// so they end the transfer the moment they fire. One delivery at a time per
// client.
class SmtpClient : public QObject, private CurlMultiDriver::Transfer
{
    Q_OBJECT
public:
    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    // The server, security, bounds, pin and credentials of request.
    void configure(const DeliveryRequest &request);

    void setHost(const QString &host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    // Milliseconds to wait for each server reply and for the data to move;
    // 0 or less means a fixed bound of five minutes.
    void setReplyWait(int milliseconds) { m_timeoutMs = milliseconds; }
    void setSecurity(ConnectionSecurity security) { m_security = security; }
    void setAuthentication(bool on) { m_authenticate = on; }
    void setUsername(const QString &login) { m_username = login; }
    void setPassword(const QString &password) { m_password = password; }
    // An OAuth 2.0 access token: with authentication on, the login is by
    // bearer token (OAUTHBEARER or XOAUTH2, whichever the server offers),
    // never by password, under the same TLS rule. Empty: the password.
    void setBearerToken(const QString &token) { m_bearerToken = token; }
    // Connects to this TCP port on the same host instead of the SMTP port,
    // which still decides what Auto means (465: TLS from the first byte). 0,
    // the default, connects to the SMTP port. For trial runs against a local
    // server that cannot listen on the real port.
    void setConnectPort(int port) { m_connectPort = port; }
    // A PEM file of CA certificates trusted besides the system's store;
    // empty for the system's store alone.
    void setExtraCaFile(const QString &path) { m_extraCaFile = path; }
    // The certificate the user accepted for this host and port; the
    // connection then accepts that one and no other. Empty: ordinary
    // verification.
    void setTrustedCertificate(const CertificatePin &pin) { m_pin = pin; }

    // The driver the conversations run on, shared with other clients of the
    // same run; a client without one makes its own on the first start().
    // Not while a delivery is under way.
    void setDriver(std::shared_ptr<CurlMultiDriver> driver);
    std::shared_ptr<CurlMultiDriver> driver();

    static constexpr int DefaultBoundMs = 5 * 60 * 1000;
    // The TCP connection may take this long, or the reply wait when that is
    // longer.
    static constexpr int MinimumConnectBoundMs = 30 * 1000;

    // Sends the letter rendered in message (which must stay as it is until
    // finished()) to its recipients. finished() always follows, from the
    // event loop and never from inside this call.
    void start(const MailMessage &message);
    // Ends the delivery under way as Cancelled, at once; nothing when idle.
    void cancel();
    bool isSending() const { return m_busy; }

signals:
    void status(const QString &text);
    // The data phase: max is the size of the letter after its header block,
    // the closing "." line included; count is how many of those bytes were
    // written so far, and reaches max once the whole letter is out.
    void workBegin(qint64 max);
    void work(qint64 count);
    void workEnd();
    // The letter is written but for its closing ".", which goes out once
    // the connected slots return.
    void letterEnding();
    // The delivery has ended: kind Delivered when the server took the letter.
    void finished(const SendOutcome &outcome);

private:
    friend struct SmtpTransfer;
    enum class Stop { No, Cancelled, ConnectBound, ReplyBound, Stalled, NoSmtpUtf8, ReplyTooLong };

    void transferActivity() override;
    void transferDone(CURLcode code) override;
    bool keepsConnection() const override { return true; }
    // libcurl has signed in: the mail transaction begins.
    void transferConnected() override;
    void transactionEnded(CURLcode code);
    // Cuts the transfer off for why and reports it.
    void stopTransfer(Stop why);
    // Closes the transfer and emits finished() with its outcome.
    void complete(Stop stop, CURLcode code);
    // Reports an outcome that ended the delivery before any transfer began.
    void refuse(SendOutcome::Kind kind, const QString &text);
    SendOutcome outcomeOf(Stop stop, CURLcode code) const;
    void replyWaitBegins();
    void replyWaitEnds();
    void checkStall();

    QString m_host;
    int m_port = 25;
    int m_timeoutMs = 0;
    int m_connectPort = 0;
    ConnectionSecurity m_security = ConnectionSecurity::Auto;
    CertificatePin m_pin;
    bool m_authenticate = false;
    QString m_username;
    QString m_password;
    QString m_bearerToken;
    QString m_extraCaFile;

    std::shared_ptr<CurlMultiDriver> m_driver;
    std::unique_ptr<SmtpTransfer> m_transfer;
    bool m_busy = false;
    QTimer m_connectTimer;
    QTimer m_replyTimer;
    QTimer m_stallTimer;
};
