// SPDX-License-Identifier: GPL-3.0-or-later
#include "PostfixTestServer.h"

#include "LoopbackScript.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Controls a private mail server through a shell script, called with "start" and later with "stop"
// on the object's temporary folder. start() records the domain and port, and addresses and Maildir
// paths are built from that domain. m_running says whether a stop is still owed. Delivered mail is
// read straight from the files on disk, so no mail client is involved and the letters stay where
// they are.
PostfixTestServer::PostfixTestServer() = default;

PostfixTestServer::~PostfixTestServer()
{
    stop();
}

QString PostfixTestServer::scriptPath()
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/postfix_server.sh");
}

bool PostfixTestServer::canRun(QString *why)
{
    if (!QFileInfo::exists(u"/usr/sbin/postfix"_s)) {
        *why = u"Postfix is not installed (scripts/ensure-packages.sh installs it)"_s;
        return false;
    }
    if (geteuid() != 0) {
        *why = u"a private Postfix needs root to start its master"_s;
        return false;
    }
    return true;
}

uint PostfixTestServer::mailUid()
{
    if (geteuid() != 0)
        return geteuid();
    const passwd *nobody = getpwnam("nobody");
    // Under root the mail belongs to nobody, or to id 65534 when the system has no such account.
    return nobody ? nobody->pw_uid : 65534;
}

uint PostfixTestServer::mailGid()
{
    if (geteuid() != 0)
        return getegid();
    const passwd *nobody = getpwnam("nobody");
    return nobody ? nobody->pw_gid : 65534;
}

quint16 PostfixTestServer::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe closes on return, which frees the port for the server to bind.
    return probe.serverPort();
}

bool PostfixTestServer::start(const Options &options)
{
    stop();
    m_error.clear();
    m_domain = options.domain;
    m_port = options.port ? options.port : freePort();
    if (!m_dir.isValid() || m_port == 0) {
        m_error = u"no temporary folder or no free port for Postfix"_s;
        return false;
    }
    QStringList arguments { scriptPath(), u"start"_s, m_dir.path(), QString::number(m_port), m_domain,
        QString::number(mailUid()), QString::number(mailGid()) };
    arguments += options.users;
    QString output;
    // A start that fails half-way may leave a master behind: stop() ends it.
    m_running = true;
    if (LoopbackScript::runToEnd(arguments, &output) != 0 || !output.contains(u"READY "_s)) {
        m_error = u"Postfix did not start: %1\n%2"_s.arg(output, log());
        // stop() resets the port but leaves m_error alone, so the reason survives the cleanup.
        stop();
        return false;
    }
    return true;
}

void PostfixTestServer::stop()
{
    // Makes repeated calls harmless: the destructor and each start() come through here, often with
    // no server running.
    if (!m_running)
        return;
    LoopbackScript::runToEnd({ scriptPath(), u"stop"_s, m_dir.path() }, nullptr);
    m_running = false;
    m_port = 0;
}

QString PostfixTestServer::log() const
{
    QFile file(QDir(m_dir.path()).filePath(u"postfix.log"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QString PostfixTestServer::mailBase() const
{
    return QDir(m_dir.path()).filePath(u"mail"_s);
}

QString PostfixTestServer::maildir(const QString &user) const
{
    // Domain tarnwick.test and user sender give mail/tarnwick.test/sender under the temporary
    // folder.
    return QDir(mailBase()).filePath(m_domain + u'/' + user);
}

QList<QByteArray> PostfixTestServer::messages(const QString &user) const
{
    // Maildir names begin with the delivery time in seconds, so the name
    // order is the arrival order within a folder.
    QList<QByteArray> found;
    // cur comes first because a mail reader moves letters there from new, so it normally holds the
    // older ones.
    for (const QString &sub : { u"cur"_s, u"new"_s }) {
        const QDir dir(QDir(maildir(user)).filePath(sub));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found.append(file.readAll());
        }
    }
    return found;
}

QList<QByteArray> PostfixTestServer::waitForMessages(const QString &user, int count, int timeoutMs) const
{
    // Polls the folder, sleeping 50 ms between reads, which blocks this thread without running its
    // event loop. The first read comes before the deadline is checked, so a timeout of 0 still
    // returns what is there.
    const QDeadlineTimer deadline(timeoutMs);
    QList<QByteArray> found = messages(user);
    while (found.size() < count && !deadline.hasExpired()) {
        QThread::msleep(50);
        found = messages(user);
    }
    return found;
}
