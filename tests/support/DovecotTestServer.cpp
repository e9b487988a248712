// SPDX-License-Identifier: GPL-3.0-or-later
#include "DovecotTestServer.h"

#include "LoopbackScript.h"
#include "PostfixTestServer.h"
#include "SmtpTestPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

// Prepares a temporary folder with certificates and a user list, then hands the starting and
// stopping of a Dovecot server to a shell script run through LoopbackScript. start() first stops a
// server left from an earlier call, so one object can be started repeatedly in the same folder.
// m_running decides whether stop() has anything to do, and the destructor calls stop() so the
// server does not outlive the object.
DovecotTestServer::DovecotTestServer() = default;

DovecotTestServer::~DovecotTestServer()
{
    stop();
}

QString DovecotTestServer::scriptPath()
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/dovecot_server.sh");
}

bool DovecotTestServer::canRun(QString *why)
{
    if (!QFileInfo::exists(u"/usr/sbin/dovecot"_s)) {
        *why = u"Dovecot is not installed (scripts/ensure-packages.sh installs it)"_s;
        return false;
    }
    return true;
}

QString DovecotTestServer::caCertificate() const
{
    return QDir(m_dir.path()).filePath(u"certificates/ca.pem"_s);
}

bool DovecotTestServer::start(const Options &options)
{
    stop();
    m_error.clear();
    const QDir dir(m_dir.path());
    // Dovecot's unprivileged processes read the user list below it.
    const QFileDevice::Permissions traversable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!m_dir.isValid() || !dir.mkpath(u"certificates"_s)
        || !QFile::setPermissions(dir.path(), traversable)) {
        m_error = u"no temporary folder for Dovecot"_s;
        return false;
    }
    // An authority made by an earlier start() is kept, so a restart presents the same
    // certificates.
    if (!QFileInfo::exists(caCertificate())
        && !SmtpTestPeer::makeCertificates(dir.filePath(u"certificates"_s), &m_error))
        return false;
    QFile users(dir.filePath(u"users"_s));
    if (!users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = u"cannot write %1"_s.arg(users.fileName());
        return false;
    }
    // One line per user, address and password parted by a single space, so an address containing a
    // space would be split in the wrong place.
    for (const auto &[address, password] : options.users)
        users.write((address + u' ' + password + u'\n').toUtf8());
    users.close();

    m_port = options.port ? options.port : PostfixTestServer::freePort();
    m_tlsPort = options.tlsPort;
    // Two probes in a row may be handed the same free port.
    for (int attempt = 0; attempt < 5 && (m_tlsPort == 0 || m_tlsPort == m_port); ++attempt)
        m_tlsPort = PostfixTestServer::freePort();
    if (m_port == 0 || m_tlsPort == 0 || m_port == m_tlsPort) {
        m_error = u"no free ports for Dovecot"_s;
        return false;
    }
    QStringList arguments { scriptPath(), u"start"_s, dir.filePath(u"server"_s), QString::number(m_port),
        QString::number(m_tlsPort), options.mailBase, QString::number(PostfixTestServer::mailUid()),
        QString::number(PostfixTestServer::mailGid()), users.fileName(),
        dir.filePath(u"certificates/server.pem"_s), dir.filePath(u"certificates/server.key"_s) };
    if (!options.introspectionUrl.isEmpty())
        arguments << options.introspectionUrl.toString();
    QString output;
    // Set before the script runs, because stop() returns early without it and a half-started
    // server would be left behind.
    m_running = true;
    // Success needs both exit code 0 and the READY marker in the output.
    if (LoopbackScript::runToEnd(arguments, &output) != 0 || !output.contains(u"READY "_s)) {
        m_error = u"Dovecot did not start: %1\n%2"_s.arg(output, log());
        stop();
        return false;
    }
    return true;
}

void DovecotTestServer::stop()
{
    if (!m_running)
        return;
    LoopbackScript::runToEnd({ scriptPath(), u"stop"_s, QDir(m_dir.path()).filePath(u"server"_s) }, nullptr);
    m_running = false;
    m_port = 0;
    m_tlsPort = 0;
}

QString DovecotTestServer::log() const
{
    QFile file(QDir(m_dir.path()).filePath(u"server/dovecot.log"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}
