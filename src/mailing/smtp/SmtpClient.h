// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "DotStuffer.h"
#include "SendOutcome.h"
#include "SmtpEnding.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <memory>

class MailMessage;
class QSslSocket;
class SmtpConversation;
class TlsSessionStore;
struct DeliveryRequest;

// Delivers a rendered MailMessage over one SMTP connection of its own:
// connect, hello, STARTTLS or TLS from the first byte as the security choice
// says, the sign-in when asked, envelope, data; the connection is closed
// once the server has answered the letter. No connection outlives the
// delivery. The password goes out only inside TLS, unless the choice is None.
// Each wait for a server reply, each TLS handshake and a stall of the data is
// bounded by the reply wait (the answer to the letter's closing "." included,
// and an answer later than that is not taken); the TCP connection by the
// connect bound. A reply line or a reply longer than SmtpReplyReader allows
// ends the delivery at once. Once the whole letter and its "." are out, a
// missing or late answer, a cut connection or a cancel end the delivery as
// Unknown: the server may have kept the letter. A certificate nothing vouches
// for ends the delivery as UntrustedCertificate with its details, unless it
// is exactly the pinned one; a resumed TLS session is held to the same rule.
//
// The conversation is SmtpConversation's; this class gives it a QSslSocket,
// the timers and the letter's bytes. Nothing blocks: start() returns at once,
// finished() follows from the event loop. Clients that share a
// TlsSessionStore resume each other's TLS sessions. One delivery at a time
// per client.
class SmtpClient : public QObject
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
    // bearer token (XOAUTH2 or OAUTHBEARER, whichever the server offers),
    // never by password, under the same TLS rule. Empty: the password.
    void setBearerToken(const QString &token) { m_bearerToken = token; }
    // Connects to this TCP port on the same host instead of the SMTP port,
    // which still decides what Auto means (465: TLS from the first byte). 0,
    // the default, connects to the SMTP port. For trial runs against a local
    // server that cannot listen on the real port.
    void setConnectPort(int port) { m_connectPort = port; }
    // A PEM file of CA certificates trusted besides the system's store;
    // empty for the system's store alone.
    void setExtraCaFile(const QString &path);
    // The certificate the user accepted for this host and port; the
    // connection then accepts that one and no other. Empty: ordinary
    // verification.
    void setTrustedCertificate(const CertificatePin &pin) { m_pin = pin; }

    // The TLS sessions of the run, shared with its other clients; a client
    // without one makes its own on the first start(). Not while a delivery
    // is under way.
    void setSessionStore(std::shared_ptr<TlsSessionStore> store);
    std::shared_ptr<TlsSessionStore> sessionStore();

    static constexpr int DefaultBoundMs = 5 * 60 * 1000;
    // The TCP connection may take this long, or the reply wait when that is
    // longer.
    static constexpr int MinimumConnectBoundMs = 30 * 1000;

    // Sends the letter rendered in message (which must stay as it is until
    // finished()) to its recipients. finished() always follows, from the
    // event loop and never from inside this call.
    void start(const MailMessage &message);
    // Ends the delivery under way as Cancelled (or Unknown once the letter
    // is out), at once; nothing when idle.
    void cancel();
    bool isSending() const { return m_busy; }
    // From a slot of letterEnding(): the closing "." waits for
    // releaseLetterEnd(). The reply wait does not run meanwhile.
    void holdLetterEnd() { m_dotHeld = true; }
    void releaseLetterEnd();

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
    void lookedUp(const QList<QHostAddress> &addresses, bool found);
    void connectNext();
    void socketConnected();
    void socketEncrypted();
    void socketSslErrors(const QList<QSslError> &errors);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadable();
    void socketWritten();
    // Moves the conversation on after anything happened: writes its words,
    // starts TLS or the letter, arms the waits, or ends the delivery.
    void pump(bool replyCame);
    void writeLetter();
    void checkStall();
    void closeSocket();
    void stop(SmtpEnding::Stop why);
    void complete();
    void refuse(SendOutcome::Kind kind, const QString &text);
    void announceConnected();
    // text with the password and the token hidden.
    QString masked(const QString &text) const;
    // Where this server's TLS sessions are kept: host, ports and the trust
    // setting, so a session is resumed only by a connection that would have
    // trusted its certificate.
    QByteArray sessionKey() const;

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
    // The system's authorities and the extra file's; empty without one.
    QList<QSslCertificate> m_caCertificates;
    std::shared_ptr<TlsSessionStore> m_sessions;

    // The delivery under way.
    bool m_busy = false;
    const MailMessage *m_message = nullptr;
    std::unique_ptr<SmtpConversation> m_conversation;
    QPointer<QSslSocket> m_socket;
    QString m_peerName; // the host as TLS checks it: ASCII, no brackets
    QByteArray m_sessionKey;
    int m_boundMs = 0;
    int m_connectBoundMs = 0;
    int m_lookupId = -1;
    QList<QHostAddress> m_addresses;
    bool m_announced = false;
    // How the delivery went, as its outcome is told from it.
    SmtpEnding m_end;

    // The letter's bytes on their way out.
    DotStuffer m_stuffer;
    qint64 m_size = 0;
    qint64 m_headerSize = 0;
    qint64 m_range = 0;
    qint64 m_read = 0;
    bool m_streaming = false;
    bool m_dotQueued = false;
    bool m_endingTold = false;
    bool m_dotHeld = false;
    bool m_workEnded = false;
    QElapsedTimer m_clock;
    qint64 m_lastMoved = 0;
    qint64 m_letterOutAt = -1;
    qint64 m_letterAnsweredAt = -1;

    QTimer m_connectTimer;
    QTimer m_replyTimer;
    QTimer m_stallTimer;
};
