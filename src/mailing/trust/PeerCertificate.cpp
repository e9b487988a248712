// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerCertificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Turns a server certificate into the pin, details and reason text that the rest of the program
// works with. pinOf() is the common step: matches() and details() both go through it, so stored
// and presented certificates are hashed the same way. Qt supplies the whole-certificate digest and
// the dates; the names and the public key come from an OpenSSL copy that this deleter frees.
// Nothing here keeps state between calls.
struct X509Deleter
{
    void operator()(X509 *x) const { X509_free(x); }
};

// OpenSSL's own view of the certificate, for the RFC 2253 names and the
// DER SubjectPublicKeyInfo, which Qt does not give.
std::unique_ptr<X509, X509Deleter> toX509(const QSslCertificate &certificate)
{
    // der has to outlive the d2i_X509 call, which reads through the pointer and also advances it,
    // hence the separate bytes variable. Data that OpenSSL cannot parse gives a null result, which
    // callers test.
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return std::unique_ptr<X509, X509Deleter>(d2i_X509(nullptr, &bytes, long(der.size())));
}

QString nameText(const X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Dropping ESC_MSB from the RFC 2253 flags leaves non-ASCII characters as UTF-8 bytes instead
    // of backslash escapes, so a Cyrillic name stays readable.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer and is not null-terminated: the text is copied by
    // size, before BIO_free.
    const QString text = QString::fromUtf8(data, qsizetype(size));
    BIO_free(bio);
    return text;
}

QByteArray publicKeySha256(X509 *certificate)
{
    // A null der makes OpenSSL allocate the output buffer, which is why it goes back through
    // OPENSSL_free.
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0)
        return {};
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    return hash;
}

QString tr(const char *text)
{
    // Translations are looked up under the "SmtpClient" context; moving these strings to another
    // context would lose them.
    return QCoreApplication::translate("SmtpClient", text);
}

} // namespace

namespace PeerCertificate {

CertificatePin pinOf(const QSslCertificate &certificate)
{
    CertificatePin pin;
    if (certificate.isNull())
        return pin;
    pin.sha256 = certificate.digest(QCryptographicHash::Sha256);
    // If OpenSSL cannot parse the certificate, the key hash stays empty while the certificate
    // digest is still set.
    if (auto x509 = toX509(certificate))
        pin.publicKeySha256 = publicKeySha256(x509.get());
    return pin;
}

bool matches(const QSslCertificate &certificate, const CertificatePin &pin)
{
    if (certificate.isNull() || pin.isEmpty())
        return false;
    const CertificatePin seen = pinOf(certificate);
    // The whole-certificate digest must always agree, so a renewed certificate with the same key
    // does not match. The key hash is an extra condition, skipped for a pin stored without one.
    return seen.sha256 == pin.sha256
        && (pin.publicKeySha256.isEmpty() || seen.publicKeySha256 == pin.publicKeySha256);
}

CertificateDetails details(const QSslCertificate &certificate, const QString &host, int port)
{
    CertificateDetails details;
    details.host = host;
    details.port = port;
    details.validFrom = certificate.effectiveDate().toUTC();
    details.validUntil = certificate.expiryDate().toUTC();
    details.pin = pinOf(certificate);
    // Without a parsed copy the names stay empty; the dates and digest above come from Qt.
    if (auto x509 = toX509(certificate)) {
        details.subject = nameText(X509_get_subject_name(x509.get()));
        details.issuer = nameText(X509_get_issuer_name(x509.get()));
    }
    return details;
}

QString untrustedReason(const QList<QSslError> &errors, bool pinMismatch)
{
    if (pinMismatch)
        return tr("это не тот сертификат, который вы приняли для этого сервера");
    // The chain's fault says more than the name's, which follows from it.
    QSslError::SslError worst = QSslError::NoError;
    for (const QSslError &error : errors) {
        if (error.error() == QSslError::HostNameMismatch && worst != QSslError::NoError)
            continue;
        // The first error other than a name mismatch is kept. For HostNameMismatch,
        // CertificateExpired, SelfSignedCertificate the result is CertificateExpired.
        if (worst == QSslError::NoError || worst == QSslError::HostNameMismatch)
            worst = error.error();
    }
    switch (worst) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return tr("сертификат подписан самим сервером, его не заверил ни один известный центр сертификации");
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return tr("сертификат выдан неизвестным центром сертификации");
    case QSslError::CertificateExpired:
        return tr("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
        return tr("срок действия сертификата ещё не начался");
    case QSslError::HostNameMismatch:
    case QSslError::NoError:
        return tr("сертификат выдан для сервера с другим именем");
    default:
        return tr("сертификат не прошёл проверку (код ошибки %1)").arg(int(worst));
    }
}

} // namespace PeerCertificate

QString PeerCertificate::peerNameOf(const QString &host)
{
    // Addresses return before the character check below, which would refuse the colons of IPv6.
    if (QHostAddress address; address.setAddress(host))
        return address.toString();
    bool ascii = true;
    for (QChar c : host)
        ascii = ascii && c.unicode() < 0x80;
    // A name already in ASCII is taken as it is: the resolver is the one to
    // say that it does not exist.
    const QString ace = ascii ? host : QString::fromLatin1(QUrl::toAce(host));
    // An empty name passes through as empty, "mail_1.example" is kept, and "mail host" gives an
    // empty result because of the space.
    for (QChar c : ace)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.' && c != u'_')
            return {};
    return ace;
}
