// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"
#include "CertificatePin.h"

#include <QList>
#include <QMap>
#include <QString>

// The server certificates the user accepted, one per host and port, kept in
// a JSON file beside the settings file that only its owner may read. The
// caller puts pinFor(host, port) into each delivery request; a connection
// with a pin accepts exactly that certificate.
class CertificateTrustStore
{
public:
    struct Entry
    {
        QString host; // lower case
        int port = 0;
        CertificatePin pin;
        QString subject; // for a list the user can review
        QDateTime validUntil;
    };

    // "trusted-certificates.json" in the program's folder beside the
    // settings file (ProgramFolder).
    static QString pathBeside(const QString &settingsFilePath);

    explicit CertificateTrustStore(const QString &path);

    QString path() const { return m_path; }

    // Reads the file; a missing file is an empty store. False (and the
    // store left empty) when the file cannot be read or is not a store.
    bool load(QString *error = nullptr);
    // Writes the whole store atomically, readable by the owner only.
    bool save(QString *error = nullptr) const;

    // The accepted certificate of host:port, or an empty pin.
    CertificatePin pinFor(const QString &host, int port) const;
    // Accepts the certificate for its host and port, replacing an earlier one.
    void trust(const CertificateDetails &certificate);
    void forget(const QString &host, int port);
    QList<Entry> entries() const { return m_entries.values(); }

private:
    static QString key(const QString &host, int port);

    QString m_path;
    QMap<QString, Entry> m_entries;
};
