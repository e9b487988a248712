// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Runs a private Dovecot IMAP server (tests/support/dovecot_server.sh) for
// the life of the object: its configuration, runtime folders and log in a
// temporary folder, IMAP with STARTTLS and IMAP over TLS on 127.0.0.1 only,
// a throwaway certificate authority, and the users' mailboxes in the
// Maildirs a PostfixTestServer delivers into. Password login works without
// TLS (loopback); XOAUTH2 and OAUTHBEARER are checked against the
// introspection address of an OAuthTestProvider when one is given.
class DovecotTestServer
{
public:
    struct Options
    {
        // The folder whose <domain>/<user>/ subfolders are the Maildirs
        // (PostfixTestServer::mailBase()).
        QString mailBase;
        // Full addresses and their passwords.
        QList<QPair<QString, QString>> users;
        // OAuthTestProvider::introspectionUrl(); empty for password logins only.
        QUrl introspectionUrl;
        // Ports on 127.0.0.1; 0 takes free ones.
        quint16 port = 0;
        quint16 tlsPort = 0;
    };

    DovecotTestServer();
    ~DovecotTestServer();
    Q_DISABLE_COPY_MOVE(DovecotTestServer)

    // Starts the server and waits (bounded) until it greets; false with the
    // reason and the server's log in errorText() when it does not come up.
    bool start(const Options &options);
    void stop();

    // IMAP, STARTTLS offered.
    quint16 port() const { return m_port; }
    // IMAP over TLS from the first byte.
    quint16 tlsPort() const { return m_tlsPort; }
    // The certificate authority that vouches for the server's certificate
    // (for 127.0.0.1).
    QString caCertificate() const;
    QString errorText() const { return m_error; }
    // Dovecot's log so far, for a failure message.
    QString log() const;

    static bool canRun(QString *why);
    static QString scriptPath();

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QString m_error;
    bool m_running = false;
};
