// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SendOutcome.h"

#include <QObject>
#include <QString>

#include <atomic>

class MailMessage;

// Delivers a rendered MailMessage over one SMTP connection of its own:
// connect, hello, STARTTLS when offered (implicit TLS on port 465), the
// authentication when asked, envelope, data, quit. No connection outlives
// send(). Every wait for the server is bounded by the connect timeout.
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
    // Milliseconds for the connection attempt and for each server reply;
    // 0 or less means a fixed bound of five minutes.
    void setConnectTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setAuthentication(bool on) { m_authenticate = on; }
    void setUsername(const QString &login) { m_username = login; }
    void setPassword(const QString &password) { m_password = password; }
    // Connects to this TCP port on the same host instead of the SMTP port,
    // which still decides the protocol (465: TLS from the first byte). 0, the
    // default, connects to the SMTP port. For trial runs against a local
    // server that cannot listen on the real port.
    void setConnectPort(int port) { m_connectPort = port; }
    // A PEM file of CA certificates trusted besides the system's store.
    void setExtraCaFile(const QString &path) { m_extraCaFile = path; }

    // Makes a running send() stop within about a second (and every later one
    // fail at once) until clearCancel().
    void requestCancel() { m_cancel.store(true); }
    void clearCancel() { m_cancel.store(false); }
    bool cancelRequested() const { return m_cancel.load(); }

    static constexpr int DefaultBoundMs = 5 * 60 * 1000;

    // Sends the letter rendered in message to its recipients. True when the
    // server accepted it; otherwise false with the outcome telling why.
    bool send(const MailMessage &message, SendOutcome *outcome = nullptr);

signals:
    void status(const QString &text);
    // The data phase: max is the size of the letter after its header block,
    // the closing "." line included; count is the bytes written so far.
    void workBegin(qint64 max);
    void work(qint64 count);
    void workEnd();

private:
    friend struct SmtpTransfer;

    QString m_host;
    int m_port = 25;
    int m_timeoutMs = 0;
    int m_connectPort = 0;
    bool m_authenticate = false;
    QString m_username;
    QString m_password;
    QString m_extraCaFile;
    std::atomic<bool> m_cancel { false };
};
