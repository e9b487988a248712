// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaslLogin.h"

#include <QMessageAuthenticationCode>

// Builds the client's half of an SMTP sign-in from a login and one secret, either a password or a
// bearer token. The factory called decides which mechanisms choose() may pick; its result then
// goes to command() for the opening line and to answer() for each challenge. The object keeps no
// step count, so the caller passes it in. After clear() the secret is gone and the object can no
// longer sign in.
SaslLogin SaslLogin::password(const QByteArray &login, const QByteArray &password)
{
    SaslLogin sasl;
    sasl.m_login = login;
    sasl.m_secret = password;
    return sasl;
}

SaslLogin SaslLogin::bearer(
    const QByteArray &login, const QByteArray &token, const QByteArray &host, int port)
{
    SaslLogin sasl;
    sasl.m_login = login;
    sasl.m_secret = token;
    sasl.m_bearer = true;
    // Host and port go out only in the OAUTHBEARER command; XOAUTH2 does without them.
    sasl.m_host = host;
    sasl.m_port = port;
    return sasl;
}

SaslLogin::~SaslLogin()
{
    clear();
}

void SaslLogin::clear()
{
    // Overwritten first, because clear() alone lets go of the buffer with its bytes still in it.
    m_secret.fill('\0');
    m_secret.clear();
}

SaslLogin::Mechanism SaslLogin::choose(const QList<QByteArray> &offered, bool encrypted) const
{
    auto has = [&](const char *name) {
        for (const QByteArray &word : offered)
            if (word.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // A token never falls through to the password mechanisms below, nor a password to these two.
    if (m_bearer) {
        if (has("XOAUTH2"))
            return Mechanism::XOAuth2;
        if (has("OAUTHBEARER"))
            return Mechanism::OAuthBearer;
        return Mechanism::None;
    }
    // In the clear, CRAM-MD5 proves the password without sending it.
    if (!encrypted && has("CRAM-MD5"))
        return Mechanism::CramMd5;
    if (has("PLAIN"))
        return Mechanism::Plain;
    if (has("LOGIN"))
        return Mechanism::Login;
    // Gets here only when encrypted, with neither PLAIN nor LOGIN on offer.
    if (has("CRAM-MD5"))
        return Mechanism::CramMd5;
    return Mechanism::None;
}

QByteArray SaslLogin::name(Mechanism mechanism)
{
    switch (mechanism) {
    case Mechanism::Plain:
        return "PLAIN";
    case Mechanism::Login:
        return "LOGIN";
    case Mechanism::CramMd5:
        return "CRAM-MD5";
    case Mechanism::XOAuth2:
        return "XOAUTH2";
    case Mechanism::OAuthBearer:
        return "OAUTHBEARER";
    case Mechanism::None:
        break;
    }
    return {};
}

QByteArray SaslLogin::command(Mechanism mechanism) const
{
    QByteArray initial;
    switch (mechanism) {
    case Mechanism::Plain:
        // The authorization id before the first NUL is left empty. Login "a" with secret "b" gives
        // "AGEAYg==".
        initial = QByteArray('\0' + m_login + '\0' + m_secret).toBase64();
        break;
    case Mechanism::XOAuth2:
        // The literal is split after \x01 because a hex escape takes in every hex digit that
        // follows, and the "a" of "auth" is one.
        initial = QByteArray("user=" + m_login
            + "\x01"
              "auth=Bearer "
            + m_secret + "\x01\x01")
                      .toBase64();
        break;
    case Mechanism::OAuthBearer:
        initial = QByteArray("n,a=" + m_login
            + ",\x01"
              "host="
            + m_host
            + "\x01"
              "port="
            + QByteArray::number(m_port)
            + "\x01"
              "auth=Bearer "
            + m_secret + "\x01\x01")
                      .toBase64();
        break;
    // These send nothing with the command; their credentials follow in answer().
    case Mechanism::Login:
    case Mechanism::CramMd5:
    case Mechanism::None:
        break;
    }
    QByteArray line = "AUTH " + name(mechanism);
    if (!initial.isEmpty())
        line += ' ' + initial;
    return line;
}

// Steps count from 0, and a step past the mechanism's last one gets a null array.
QByteArray SaslLogin::answer(Mechanism mechanism, int step, const QByteArray &challenge) const
{
    switch (mechanism) {
    case Mechanism::Login:
        if (step == 0)
            return m_login.toBase64();
        if (step == 1)
            return m_secret.toBase64();
        return {};
    case Mechanism::CramMd5: {
        if (step != 0)
            return {};
        // The challenge is the HMAC's message and the secret its key, so the base64 must be undone
        // first.
        const QByteArray digest = QMessageAuthenticationCode::hash(
            QByteArray::fromBase64(challenge), m_secret, QCryptographicHash::Md5);
        return QByteArray(m_login + ' ' + digest.toHex()).toBase64();
    }
    // The array for step 0 is empty but not null, which sets it apart from the null one that
    // cancels.
    case Mechanism::XOAuth2:
        // The server's 334 carries why the token was refused; an empty line
        // asks for its final reply.
        return step == 0 ? QByteArray("") : QByteArray();
    case Mechanism::OAuthBearer:
        // RFC 7628: a lone ^A ends the failed exchange.
        return step == 0 ? QByteArray("AQ==") : QByteArray();
    case Mechanism::Plain:
    case Mechanism::None:
        break;
    }
    return {};
}
