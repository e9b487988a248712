// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// A server certificate the user accepted although nothing vouches for it.
// A connection with a pin accepts exactly that certificate: the SHA-256 of
// the certificate, and of its public key when that is known, must match.
// An empty pin means ordinary verification.
struct CertificatePin
{
    QByteArray sha256; // of the DER certificate, 32 bytes
    QByteArray publicKeySha256; // of the DER SubjectPublicKeyInfo, 32 bytes, or empty

    bool isEmpty() const { return sha256.isEmpty() && publicKeySha256.isEmpty(); }

    // "AB:CD:..." as `openssl x509 -fingerprint -sha256` prints it.
    QString fingerprintText() const;
    // The public key hash in base64, as the trust store keeps it.
    QString publicKeyText() const { return QString::fromLatin1(publicKeySha256.toBase64()); }

    // 64 hex digits, colons and blanks between them allowed, any case. An
    // empty pin (and false) for anything else.
    static CertificatePin fromFingerprint(QStringView text, bool *ok = nullptr);
    // As fromFingerprint, plus the public key hash in base64 (may be empty).
    static CertificatePin fromText(QStringView fingerprint, QStringView publicKey, bool *ok = nullptr);

    friend bool operator==(const CertificatePin &, const CertificatePin &) = default;
};
