// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Runs tests/support/smtp_peer.py (an aiosmtpd server) on a free loopback
// port for the life of the object, and reads back what it received.
class SmtpTestPeer
{
public:
    struct Options
    {
        QString authUser;
        QString authPassword;
        QString tlsCert;
        QString tlsKey;
        // With the certificate: TLS from the first byte instead of STARTTLS.
        bool implicitTls = false;
        // With the certificate: every command but EHLO, NOOP, STARTTLS and
        // QUIT is refused (530) until STARTTLS.
        bool requireStartTls = false;
        // Seconds before each reply (not before each line of one).
        double replyDelaySeconds = 0;
        // Answers EHLO with the first line of a multi-line reply, then nothing.
        bool silentMidEhlo = false;
        // Listens on this port; 0 takes a free one. For a restart on the
        // same port with another certificate.
        quint16 port = 0;
        QStringList refuseRecipients;
        bool dropDuringData = false;
        // Stops reading and answering after the first line of the data.
        bool silentDuringData = false;
        // Reads the whole letter but never answers its closing ".".
        bool silentAfterData = false;
        bool silentAfterGreeting = false;
        // Saves the letter, then never answers its closing ".".
        bool silentAfterSave = false;
        // Saves the letter, then closes the connection without an answer.
        bool dropAfterSave = false;
        // Saves the letter, then waits this long before answering its ".".
        double dataReplyDelaySeconds = 0;
        // Answers the closing "." with this reply (e.g. "451 4.3.0 Later")
        // instead of saving the letter.
        QString dataReply;
        // Never answers QUIT.
        bool silentOnQuit = false;
        bool noParse = false;
        // Offers XOAUTH2 alone and accepts the bearer tokens this file lists
        // (OAuthTestProvider::tokensFile()).
        QString oauthTokensFile;
        // Answers 421 "Too many connections" and closes a connection that
        // finds this many sessions open already; 0 for no limit.
        int maxSessions = 0;
        // With the certificate: one TLS session ticket, at the first
        // handshake, and none after (as a server that renews tickets only
        // on full handshakes gives a client that resumes every time).
        bool oneTicket = false;
        // Offers SMTPUTF8 and takes addresses beyond ASCII.
        bool smtpUtf8 = false;
        // Announces SIZE with this many bytes and refuses larger letters; 0
        // for no limit.
        qint64 sizeLimit = 0;
    };

    struct Received
    {
        QJsonObject summary; // envelope, TLS/AUTH use and the parsed message
        QByteArray raw; // the message as received
    };

    SmtpTestPeer();
    ~SmtpTestPeer();
    Q_DISABLE_COPY_MOVE(SmtpTestPeer)

    // Starts the server and waits (bounded) for it to listen; false with the
    // reason in errorText() when it does not come up.
    bool start(const Options &options);
    bool start() { return start(Options {}); }
    void stop();

    quint16 port() const { return m_port; }
    QString saveDir() const { return m_dir.path(); }
    QString errorText() const { return m_error; }
    // Messages saved so far, in arrival order.
    QList<Received> messages() const;
    // Whether the client sent an AUTH command before any TLS was up, or
    // inside TLS, at any time since start(), accepted or not.
    bool authSeenOutsideTls() const { return authLines().contains(QStringLiteral("clear")); }
    bool authSeenInsideTls() const { return authLines().contains(QStringLiteral("tls")); }
    // AUTH commands the client sent so far, accepted or not.
    int authAttempts() const { return int(authLines().size()); }
    // Every XOAUTH2 login so far: "ok" or "refused".
    QStringList xoauth2Logins() const;
    // DATA commands the client sent so far, accepted or not.
    int dataCommands() const { return int(logLines(QStringLiteral("data.log")).size()); }
    // Every TLS handshake so far, in order: "full" or "reused" (a resumed session).
    QStringList tlsHandshakes() const;
    // The most sessions that were open at the same time.
    int peakSessions() const;

    // The interpreter that has aiosmtpd (Debian's, not a user's own python).
    static QString python();
    static QString scriptPath();

    // A throwaway CA and a server certificate for 127.0.0.1 and localhost,
    // made with the openssl command into dir: ca.pem, server.pem, server.key.
    // Also two unrelated self-signed certificates for 127.0.0.1 that no CA
    // vouches for: self1.pem/self1.key and self2.pem/self2.key.
    static bool makeCertificates(const QString &dir, QString *error);
    // The SHA-256 fingerprint of a PEM certificate as the openssl command
    // prints it ("AB:CD:..."); empty on failure.
    static QString certificateFingerprint(const QString &pemPath);

private:
    QStringList authLines() const;
    QStringList logLines(const QString &name) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
