// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpTestPeer.h"

#include "LoopbackScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

// Runs a Python SMTP script as a child process and reads back what it leaves in a temporary
// folder. start() turns Options into command-line switches and hands them to LoopbackScript, which
// yields the port. Results come back as files: messages() and the log readers open them anew at
// each call, so they still answer after stop(), until the next start() wipes the folder. The two
// static certificate helpers run the openssl command and need no running peer.
SmtpTestPeer::SmtpTestPeer() = default;

SmtpTestPeer::~SmtpTestPeer()
{
    // Ends the child while m_process and m_dir still exist; the folder goes last, because m_dir is
    // declared first.
    stop();
}

QString SmtpTestPeer::python()
{
    // The absolute path passes over another python3 that comes earlier in PATH; the bare name is
    // looked up there only when this file is absent.
    const QString debian = u"/usr/bin/python3"_s;
    return QFileInfo::exists(debian) ? debian : u"python3"_s;
}

QString SmtpTestPeer::scriptPath()
{
    return QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/smtp_peer.py");
}

bool SmtpTestPeer::start(const Options &options)
{
    // The old child has to be gone before its folder is wiped, or it could still write into it.
    stop();
    // A restart starts from an empty record.
    QDir(m_dir.path()).removeRecursively();
    // removeRecursively() deletes the folder itself too, so it is made again under the path that
    // m_dir remembers.
    QDir().mkpath(m_dir.path());
    // With default Options the list ends here; the switches below are added only for options that
    // ask for something.
    QStringList args { scriptPath(), u"--port"_s, QString::number(options.port), u"--save-dir"_s,
        m_dir.path() };
    // The user name alone decides: a password without a user is left out.
    if (!options.authUser.isEmpty())
        args << u"--auth-user"_s << options.authUser << u"--auth-password"_s << options.authPassword;
    if (!options.tlsCert.isEmpty())
        args << u"--tls-cert"_s << options.tlsCert << u"--tls-key"_s << options.tlsKey;
    if (options.implicitTls)
        args << u"--implicit-tls"_s;
    if (options.requireStartTls)
        args << u"--require-starttls"_s;
    if (options.replyDelaySeconds > 0)
        args << u"--reply-delay"_s << QString::number(options.replyDelaySeconds);
    if (options.silentMidEhlo)
        args << u"--silent-mid-ehlo"_s;
    // The switch is repeated for each address, so two refused recipients give two pairs of
    // arguments.
    for (const QString &address : options.refuseRecipients)
        args << u"--refuse-rcpt"_s << address;
    if (options.dropDuringData)
        args << u"--drop-during-data"_s;
    if (options.silentDuringData)
        args << u"--silent-during-data"_s;
    if (options.silentAfterData)
        args << u"--silent-after-data"_s;
    if (options.smtpUtf8)
        args << u"--smtputf8"_s;
    if (options.sizeLimit > 0)
        args << u"--size-limit"_s << QString::number(options.sizeLimit);
    if (options.silentAfterGreeting)
        args << u"--silent-after-greeting"_s;
    if (options.silentAfterSave)
        args << u"--silent-after-save"_s;
    if (options.dropAfterSave)
        args << u"--drop-after-save"_s;
    if (options.dataReplyDelaySeconds > 0)
        args << u"--data-reply-delay"_s << QString::number(options.dataReplyDelaySeconds);
    if (!options.dataReply.isEmpty())
        args << u"--data-reply"_s << options.dataReply;
    if (options.silentOnQuit)
        args << u"--silent-on-quit"_s;
    if (options.noParse)
        args << u"--no-parse"_s;
    if (!options.oauthTokensFile.isEmpty())
        args << u"--oauth-tokens"_s << options.oauthTokensFile;
    if (options.maxSessions > 0)
        args << u"--max-sessions"_s << QString::number(options.maxSessions);
    if (options.oneTicket)
        args << u"--one-ticket"_s;

    // Port 0 means the script did not come up; m_error then serves errorText().
    m_port = LoopbackScript::start(m_process, args, u"The SMTP peer"_s, &m_error);
    return m_port != 0;
}

void SmtpTestPeer::stop()
{
    LoopbackScript::stop(m_process);
    // port() gives 0 until the next start, while the saved files stay readable.
    m_port = 0;
}

QList<SmtpTestPeer::Received> SmtpTestPeer::messages() const
{
    QList<Received> list;
    const QDir dir(m_dir.path());
    // Sorting is by file name, so the order of the result rests on how the script names its files.
    for (const QString &name : dir.entryList({ u"*.json"_s }, QDir::Files, QDir::Name)) {
        Received item;
        QFile json(dir.filePath(name));
        // A file that cannot be opened or parsed leaves an empty summary; the item is still
        // appended, one for each .json file.
        if (json.open(QIODevice::ReadOnly))
            item.summary = QJsonDocument::fromJson(json.readAll()).object();
        // Only the last suffix is swapped: "a.b.json" pairs with "a.b.eml".
        QFile eml(dir.filePath(QFileInfo(name).completeBaseName() + u".eml"_s));
        if (eml.open(QIODevice::ReadOnly))
            item.raw = eml.readAll();
        list.append(item);
    }
    return list;
}

QStringList SmtpTestPeer::logLines(const QString &name) const
{
    QFile log(QDir(m_dir.path()).filePath(name));
    // A log that does not exist yet reads as no events.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Dropping empty parts removes the piece after the final newline: "clear\ntls\n" gives two
    // lines, so the list size counts events.
    return QString::fromLatin1(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList SmtpTestPeer::xoauth2Logins() const
{
    QFile log(QDir(m_dir.path()).filePath(u"xoauth2.log"_s));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList SmtpTestPeer::authLines() const
{
    return logLines(u"auth.log"_s);
}

QStringList SmtpTestPeer::tlsHandshakes() const
{
    return logLines(u"tls.log"_s);
}

int SmtpTestPeer::peakSessions() const
{
    const QStringList lines = logLines(u"sessions.peak"_s);
    // toInt() gives 0 for text that is no number, the same as for a missing file.
    return lines.isEmpty() ? 0 : lines.first().toInt();
}

QString SmtpTestPeer::certificateFingerprint(const QString &pemPath)
{
    QProcess openssl;
    openssl.start(
        u"openssl"_s, { u"x509"_s, u"-noout"_s, u"-fingerprint"_s, u"-sha256"_s, u"-in"_s, pemPath });
    // waitForFinished() is false after 30 seconds and also when openssl could not be started.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        openssl.kill();
        openssl.waitForFinished(5000);
        return {};
    }
    // "sha256 Fingerprint=AB:CD:..."
    const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.mid(equals + 1);
}

bool SmtpTestPeer::makeCertificates(const QString &dir, QString *error)
{
    const QDir d(dir);
    // Runs one openssl command inside dir, so the bare file names below land there. The channels
    // are merged because openssl reports errors on stderr and readAll() has to pick them up.
    auto run = [&](const QStringList &args) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.setWorkingDirectory(dir);
        openssl.start(u"openssl"_s, args);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            // Still running here means the wait timed out; the process is ended before its
            // QProcess is destroyed.
            if (openssl.state() != QProcess::NotRunning) {
                openssl.kill();
                openssl.waitForFinished(5000);
            }
            if (error)
                *error
                    = u"openssl %1 failed: %2"_s.arg(args.first(), QString::fromLocal8Bit(openssl.readAll()));
            return false;
        }
        return true;
    };
    QFile ext(d.filePath(u"server.ext"_s));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n") < 0) {
        if (error)
            *error = u"Cannot write %1"_s.arg(ext.fileName());
        return false;
    }
    // Closing flushes the text to disk before the last openssl command reads it through -extfile.
    ext.close();
    auto selfSigned = [&](const QString &name) {
        return run({ u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
            u"-subj"_s, u"/CN=127.0.0.1/O=%1"_s.arg(name), u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s,
            u"-keyout"_s, name + u".key"_s, u"-out"_s, name + u".pem"_s });
    };
    // The chain stops at the first failure, and its order matters: the last command signs
    // server.csr with ca.key, so both must exist by then.
    return selfSigned(u"self1"_s) && selfSigned(u"self2"_s)
        && run({ u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
            u"-subj"_s, u"/CN=Tarnwick Test CA"_s, u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s })
        && run({ u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s, u"/CN=127.0.0.1"_s,
            u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s })
        && run({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s,
            u"ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s, u"-out"_s,
            u"server.pem"_s });
}
