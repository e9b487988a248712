// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>

// What the program tells about a server's certificate: whether it is the one
// the user pinned, and the details shown when it is not trusted.
namespace PeerCertificate {

// The host as a resolver and TLS take it (the name the certificate must
// carry): an IP address as it is, a name in its ASCII form; empty when it
// is neither.
QString peerNameOf(const QString &host);

CertificatePin pinOf(const QSslCertificate &certificate);
bool matches(const QSslCertificate &certificate, const CertificatePin &pin);
CertificateDetails details(const QSslCertificate &certificate, const QString &host, int port);
// Why the handshake did not trust the certificate, in the user's words.
QString untrustedReason(const QList<QSslError> &errors, bool pinMismatch);

} // namespace PeerCertificate
