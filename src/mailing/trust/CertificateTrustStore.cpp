// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrustStore.h"

#include "FileIo.h"
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

// Keeps the certificates a user accepted, one per host and port, and moves them between memory and
// a JSON file. load() replaces the entries in memory with the file's, while trust(), forget() and
// pinFor() work on memory alone. A change therefore lasts beyond the program's run only if save()
// is called after it.
QString CertificateTrustStore::pathBeside(const QString &settingsFilePath)
{
    return ProgramFolder::trustedCertificatesFor(settingsFilePath);
}

CertificateTrustStore::CertificateTrustStore(const QString &path)
    : m_path(path)
{ }

// Host case and outer blanks do not matter: " Mail.Example.org" with port 465 becomes
// "mail.example.org|465". Every access to m_entries goes through this key, so storing and looking
// up agree.
QString CertificateTrustStore::key(const QString &host, int port)
{
    return host.trimmed().toLower() + u'|' + QString::number(port);
}

bool CertificateTrustStore::load(QString *error)
{
    // Cleared before anything can fail, so after a false return the store is empty and does not
    // keep older entries.
    m_entries.clear();
    // No file means nothing was accepted yet, which is not an error.
    if (!QFileInfo::exists(m_path))
        return true;
    QByteArray bytes;
    if (!FileIo::readAll(m_path, &bytes, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Only a file without the expected outer shape is an error; a single bad entry inside it is
    // skipped below and the rest still load.
    if (!document.isObject() || !document.object().value(u"certificates"_s).isArray()) {
        if (error)
            *error = QCoreApplication::translate("CertificateTrustStore",
                "Файл принятых сертификатов %1 повреждён. Удалите его и примите сертификаты заново.")
                         .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    for (const QJsonValue &value : document.object().value(u"certificates"_s).toArray()) {
        const QJsonObject o = value.toObject();
        Entry entry;
        entry.host = o.value(u"host"_s).toString().trimmed().toLower();
        // A missing or non-numeric port becomes 0, which the range check below rejects.
        entry.port = o.value(u"port"_s).toInt();
        bool ok = false;
        entry.pin = CertificatePin::fromText(
            o.value(u"sha256"_s).toString(), o.value(u"publicKeySha256"_s).toString(), &ok);
        entry.subject = o.value(u"subject"_s).toString();
        // The date is not part of the check below: an entry whose date is missing or unreadable is
        // kept with an invalid one.
        entry.validUntil = QDateTime::fromString(o.value(u"validUntil"_s).toString(), Qt::ISODate);
        // An entry that cannot pin anything is dropped rather than trusted.
        if (ok && !entry.host.isEmpty() && entry.port > 0 && entry.port <= 65535)
            m_entries.insert(key(entry.host, entry.port), entry);
    }
    return true;
}

bool CertificateTrustStore::save(QString *error) const
{
    QJsonArray list;
    for (const Entry &entry : m_entries) {
        QJsonObject o {
            { u"host"_s, entry.host },
            { u"port"_s, entry.port },
            { u"sha256"_s, entry.pin.fingerprintText() },
            { u"subject"_s, entry.subject },
        };
        // The key hash and the date are left out when there is none. load() accepts that, because
        // fromText() takes an empty key text as "not known".
        if (!entry.pin.publicKeySha256.isEmpty())
            o.insert(u"publicKeySha256"_s, entry.pin.publicKeyText());
        if (entry.validUntil.isValid())
            o.insert(u"validUntil"_s, entry.validUntil.toString(Qt::ISODate));
        list.append(o);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject { { u"certificates"_s, list } }).toJson();
    ProgramFolder::ensureFor(m_path); // a failure shows in the write's own error
    // The file is written with read and write permission for its owner only.
    return FileIo::writeAtomically(m_path, bytes, error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

CertificatePin CertificateTrustStore::pinFor(const QString &host, int port) const
{
    // For an unknown server value() gives a default Entry, whose empty pin means ordinary
    // verification.
    return m_entries.value(key(host, port)).pin;
}

void CertificateTrustStore::trust(const CertificateDetails &certificate)
{
    Entry entry;
    entry.host = certificate.host.trimmed().toLower();
    entry.port = certificate.port;
    entry.pin = certificate.pin;
    entry.subject = certificate.subject;
    entry.validUntil = certificate.validUntil;
    // Without a host there is nothing to look the entry up by, and an empty pin would say the same
    // as no entry. Such a call changes nothing and reports nothing.
    if (entry.host.isEmpty() || entry.pin.isEmpty())
        return;
    // Accepting a new certificate for the same host and port takes the place of the earlier one,
    // so pinFor() then returns the new pin.
    m_entries.insert(key(entry.host, entry.port), entry);
}

void CertificateTrustStore::forget(const QString &host, int port)
{
    // Removing a server that has no entry does nothing; afterwards pinFor() gives an empty pin for
    // it.
    m_entries.remove(key(host, port));
}
