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
        QStringList refuseRecipients;
        bool dropDuringData = false;
        // Stops reading and answering after the first line of the data.
        bool silentDuringData = false;
        // Reads the whole letter but never answers its closing ".".
        bool silentAfterData = false;
        bool silentAfterGreeting = false;
        bool noParse = false;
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

    // The interpreter that has aiosmtpd (Debian's, not a user's own python).
    static QString python();
    static QString scriptPath();

    // A throwaway CA and a server certificate for 127.0.0.1 and localhost,
    // made with the openssl command into dir: ca.pem, server.pem, server.key.
    static bool makeCertificates(const QString &dir, QString *error);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
