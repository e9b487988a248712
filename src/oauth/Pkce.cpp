// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// The URL-safe alphabet uses "-" and "_" for "+" and "/", and padding is dropped, so both strings
// can stand in a query without escaping.
constexpr auto Base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

Pkce Pkce::generate()
{
    // 8 × 4 bytes = 256 bits, and 256 / 6 rounded up gives 43 characters, the shortest verifier
    // RFC 7636 allows.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    Pkce pkce;
    pkce.verifier = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toBase64(Base64Url);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QByteArray Pkce::challengeFor(QByteArrayView verifier)
{
    // Hashes the verifier's text as sent, not the raw random bytes: the provider has nothing but
    // that text to compare with.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(Base64Url);
}
