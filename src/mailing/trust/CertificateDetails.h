// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"

#include <QDateTime>
#include <QString>

// The certificate of a server that was not trusted, as the user is shown it
// before deciding whether to accept it.
struct CertificateDetails
{
    QString host;
    int port = 0;
    QString subject; // RFC 2253 form, e.g. "CN=mail.example.org,O=Example"
    QString issuer;
    QDateTime validFrom; // UTC
    QDateTime validUntil; // UTC
    // Why it is not trusted, in the user's words.
    QString reason;
    // The pin of this certificate: its SHA-256 and its public key's.
    CertificatePin pin;
    // The server's certificate is not the one the user accepted before.
    bool changed = false;

    // "AB:CD:..." as `openssl x509 -fingerprint -sha256` prints it.
    QString fingerprintSha256() const { return pin.fingerprintText(); }
    // Base64 of the public key's SHA-256, as the trust store keeps it.
    QString publicKeySha256() const { return pin.publicKeyText(); }
};
