// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Proof Key for Code Exchange (RFC 7636) with the S256 method: the sign-in
// sends the challenge with the authorization request and the verifier with
// the token request, so a code caught on its way to the loopback is worth
// nothing to whoever caught it.
struct Pkce
{
    // 43 characters of base64url from 32 random bytes of the system's source.
    QByteArray verifier;
    // base64url(SHA-256(verifier)), without padding.
    QByteArray challenge;

    static Pkce generate();
    static QByteArray challengeFor(QByteArrayView verifier);
};
