// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct CertificateDetails;

// What the user reads before deciding whether to trust a server's
// certificate: server and port, subject, issuer, validity, why it is not
// trusted and its SHA-256 fingerprint, led by a warning when the certificate
// is not the one accepted before.
namespace CertificateText {

QString forPrompt(const CertificateDetails &certificate);

} // namespace CertificateText
