// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificatePin.h"

#include <cctype>

using namespace Qt::StringLiterals;

// Converts a pin's hashes to text and back. Parsing is all or nothing: a fault in either hash
// gives an empty pin and sets ok to false, so callers must check ok before using the result.
QString CertificatePin::fingerprintText() const
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

CertificatePin CertificatePin::fromFingerprint(QStringView text, bool *ok)
{
    QByteArray hex;
    bool good = true;
    for (QChar c : text) {
        if (c == u':' || c.isSpace())
            continue;
        if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.toLatin1()))) {
            good = false;
            break;
        }
        hex.append(c.toLatin1());
    }
    // 64 hex digits make the 32 bytes of a SHA-256, so "AB:CD", which leaves 4 digits, is
    // rejected.
    good = good && hex.size() == 64;
    if (ok)
        *ok = good;
    CertificatePin pin;
    if (good)
        pin.sha256 = QByteArray::fromHex(hex);
    return pin;
}

CertificatePin CertificatePin::fromText(QStringView fingerprint, QStringView publicKey, bool *ok)
{
    bool good = false;
    CertificatePin pin = fromFingerprint(fingerprint, &good);
    if (good && !publicKey.trimmed().isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A stray character aborts the decoding, and a clean decode of another length than 32
        // bytes is refused as well.
        good = decoded && decoded.decoded.size() == 32;
        if (good)
            pin.publicKeySha256 = decoded.decoded;
    }
    if (ok)
        *ok = good;
    // The fingerprint may already be in pin when the key turns out bad; returning it would pin
    // less than the text asked for.
    return good ? pin : CertificatePin {};
}
