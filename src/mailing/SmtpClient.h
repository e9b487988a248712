// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "SendOutcome.h"

#include <QObject>
#include <QString>

#include <atomic>

class MailMessage;

// Delivers a rendered MailMessage over one SMTP connection of its own:
// connect, hello, STARTTLS or TLS from the first byte as the security choice
// says, the authentication when asked, envelope, data, quit. No connection
// outlives send(). The password goes out only inside TLS, unless the choice
// is None. Each wait for a server reply, and a stall of the data, is bounded
// by the reply wait (the answers to the letter's closing "." and to QUIT
// included, and an answer later than that is not taken); the TCP connection
// (and the TLS handshake of implicit TLS) by the connect bound. Once the whole
// letter and its "." are out, a missing or late answer, a cut connection or a
// cancel end the delivery as Unknown: the server may have kept the letter. A certificate nothing vouches for ends the
// delivery as UntrustedCertificate with its details, unless it is exactly the
// pinned one.
//
// The signals are emitted on the thread that calls send(); connect to them
// with the default (auto) connection type from an object of the GUI thread
// and they arrive queued. One send() at a time per client.
class SmtpClient : public QObject
{
    Q_OBJECT
public:
    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    // Milliseconds to wait for each server reply and for the data to move;
    // 0 or less means a fixed bound of five minutes.
    void setReplyWait(int milliseconds) { m_timeoutMs = milliseconds; }
    void setSecurity(ConnectionSecurity security) { m_security = security; }
    void setAuthentication(bool on) { m_authenticate = on; }
    void setUsername(const QString &login) { m_username = login; }
    void setPassword(const QString &password) { m_password = password; }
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

    // Makes a running send() stop within half a second, ending as Cancelled
    // (and every later one at once) until clearCancel(). Any thread.
    void requestCancel() { m_cancel.store(true); }
    void clearCancel() { m_cancel.store(false); }
    bool cancelRequested() const { return m_cancel.load(); }

    static constexpr int DefaultBoundMs = 5 * 60 * 1000;
    // The TCP connection (and the handshake of implicit TLS) may take this
    // long, or the reply wait when that is longer.
    static constexpr int MinimumConnectBoundMs = 30 * 1000;

    // Sends the letter rendered in message to its recipients. True when the
    // server accepted it; otherwise false with the outcome telling why.
    bool send(const MailMessage &message, SendOutcome *outcome = nullptr);

signals:
    void status(const QString &text);
    // The data phase: max is the size of the letter after its header block,
    // the closing "." line included; count is how many of those bytes were
    // written so far, and reaches max once the whole letter is out.
    void workBegin(qint64 max);
    void work(qint64 count);
    void workEnd();

private:
    friend struct SmtpTransfer;

    QString m_host;
    int m_port = 25;
    int m_timeoutMs = 0;
    int m_connectPort = 0;
    ConnectionSecurity m_security = ConnectionSecurity::Auto;
    CertificatePin m_pin;
    bool m_authenticate = false;
    QString m_username;
    QString m_password;
    QString m_extraCaFile;
    std::atomic<bool> m_cancel { false };
};
