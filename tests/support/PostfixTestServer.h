// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs a private Postfix (tests/support/postfix_server.sh) for the life of
// the object: SMTP on 127.0.0.1 only, its configuration, queue and Maildirs
// in a temporary folder. The known users of its one domain get their mail in
// Maildirs; a letter to an unknown user of the domain is accepted (250) and
// then bounced, so its sender gets a real delivery status notification.
// Other domains are refused at RCPT, and nothing is relayed. Starting the
// master needs root, as on CI.
class PostfixTestServer
{
public:
    struct Options
    {
        QString domain = QStringLiteral("tarnwick.test");
        // Local parts of the users that have a mailbox.
        QStringList users { QStringLiteral("sender") };
        // Listens on this port; 0 takes a free one.
        quint16 port = 0;
    };

    PostfixTestServer();
    ~PostfixTestServer();
    Q_DISABLE_COPY_MOVE(PostfixTestServer)

    // Starts the server and waits (bounded) until it greets; false with the
    // reason and the server's log in errorText() when it does not come up.
    bool start(const Options &options);
    bool start() { return start(Options {}); }
    void stop();

    quint16 port() const { return m_port; }
    QString domain() const { return m_domain; }
    QString address(const QString &user) const { return user + u'@' + m_domain; }
    QString errorText() const { return m_error; }
    // Postfix's log so far, for a failure message.
    QString log() const;
    // The folder whose <domain>/<user>/ subfolders are the users' Maildirs.
    QString mailBase() const;
    QString maildir(const QString &user) const;
    // The messages in the user's Maildir (new and cur), oldest first.
    QList<QByteArray> messages(const QString &user) const;
    // Waits until the user's Maildir holds at least count messages or
    // timeoutMs passes; the messages found either way.
    QList<QByteArray> waitForMessages(const QString &user, int count, int timeoutMs) const;

    // Whether a private Postfix can run here (installed, and root); the
    // reason in *why if not.
    static bool canRun(QString *why);
    // The account the Maildirs belong to: the test's own, or a non-root one
    // when the test runs as root (an IMAP server refuses mail of root).
    static uint mailUid();
    static uint mailGid();
    // A port on 127.0.0.1 nothing listens on at the moment.
    static quint16 freePort();
    static QString scriptPath();

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_domain;
    QString m_error;
    bool m_running = false;
};
