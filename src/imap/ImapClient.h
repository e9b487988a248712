// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "ImapMessage.h"
#include "ImapOutcome.h"

#include <QAbstractSocket>
#include <QDate>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>

#include <memory>

class ImapSession;
class QSslSocket;

// Reads the INBOX of one account over IMAP without changing it: the
// conversation is ImapSession's, this class gives it a QSslSocket, TLS
// (from the first byte on 993 or by STARTTLS), the certificate checks and
// pin of the SMTP side, and the waits. Nothing blocks: start() returns at
// once, each message comes by messageRead(), and finished() follows from the
// event loop. Each wait for the server is bounded by the reply wait.
class ImapClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultBoundMs = 60 * 1000;

    explicit ImapClient(QObject *parent = nullptr);
    ~ImapClient() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    // Auto: TLS from the first byte on port 993, STARTTLS otherwise.
    void setSecurity(ConnectionSecurity security) { m_security = security; }
    void setUsername(const QString &login) { m_username = login; }
    void setPassword(const QString &password) { m_password = password; }
    // With a token, the sign-in is XOAUTH2 and the password is not used.
    void setBearerToken(const QString &token) { m_token = token; }
    void setTrustedCertificate(const CertificatePin &pin) { m_pin = pin; }
    // A PEM file of CA certificates trusted besides the system's store.
    void setExtraCaFile(const QString &path) { m_extraCaFile = path; }
    // Milliseconds for each wait; 0 or less: DefaultBoundMs.
    void setReplyWait(int milliseconds) { m_boundMs = milliseconds; }
    // Messages received on this day or later; invalid: all of INBOX.
    void setSince(QDate date) { m_since = date; }

    void start();
    void cancel();
    bool isBusy() const { return m_busy; }

signals:
    void status(const QString &text);
    void messageRead(const ImapMessage &message);
    void finished(const ImapOutcome &outcome);

private:
    void connectNext();
    void socketConnected();
    void socketEncrypted();
    void socketSslErrors(const QList<QSslError> &errors);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadable();
    void pump();
    void end(ImapOutcome::Kind kind, const QString &text);
    void untrusted(bool pinMismatch);
    void closeSocket();
    QString masked(const QString &text) const;

    QString m_host;
    int m_port = 993;
    ConnectionSecurity m_security = ConnectionSecurity::Auto;
    QString m_username;
    QString m_password;
    QString m_token;
    CertificatePin m_pin;
    QString m_extraCaFile;
    int m_boundMs = 0;
    QDate m_since;

    bool m_busy = false;
    bool m_implicitTls = false;
    bool m_tcpUp = false;
    bool m_tlsUp = false;
    QString m_peerName;
    int m_lookupId = -1;
    QList<QHostAddress> m_addresses;
    QList<QSslError> m_sslErrors;
    std::unique_ptr<ImapSession> m_session;
    QPointer<QSslSocket> m_socket;
    QTimer m_timer;
};
