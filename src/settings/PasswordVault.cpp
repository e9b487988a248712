// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

namespace {

const QString kKeychainService = QStringLiteral("Tarnwick");
const QString kKeychainKeyName = QStringLiteral("settings-password-key");

// How long a secret store may take to answer before the key file is used.
constexpr int kKeychainWaitMs = 5000;

constexpr qsizetype kKeySize = crypto_secretbox_KEYBYTES;
constexpr qsizetype kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kTagSize = crypto_secretbox_MACBYTES;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Without a session bus no secret store can answer, and asking would only
// cost a timeout at every start.
bool keychainReachable()
{
    return QCoreApplication::instance() != nullptr
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// Starts a keychain job and waits a bounded time for it. onFinished runs in
// the finished signal, while the job is still alive. A job given up on goes on
// by itself and deletes itself when it ends.
template <typename Handler> bool runKeychainJob(QKeychain::Job *job, Handler onFinished)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        onFinished(done);
        loop.quit();
    });
    QTimer::singleShot(kKeychainWaitMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

// Unavailable: the store said it cannot serve (none installed, access refused).
// TimedOut: it said nothing in time, for instance while waiting to be unlocked.
enum class KeychainAnswer { Found, NotFound, Unavailable, TimedOut };

KeychainAnswer readKeychainKey(QByteArray *key)
{
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService);
    job->setKey(kKeychainKeyName);
    KeychainAnswer answer = KeychainAnswer::Unavailable;
    const bool finished = runKeychainJob(job, [&](QKeychain::Job *) {
        if (job->error() == QKeychain::NoError) {
            *key = job->binaryData();
            answer = KeychainAnswer::Found;
        } else if (job->error() == QKeychain::EntryNotFound) {
            answer = KeychainAnswer::NotFound;
        }
    });
    return finished ? answer : KeychainAnswer::TimedOut;
}

bool writeKeychainKey(const QByteArray &key)
{
    auto *job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setKey(kKeychainKeyName);
    job->setBinaryData(key);
    bool stored = false;
    runKeychainJob(job, [&](QKeychain::Job *done) { stored = done->error() == QKeychain::NoError; });
    return stored;
}

} // namespace

PasswordVault::PasswordVault(KeyStore store, const QString &keyFilePath)
    : m_store(store)
    , m_keyFilePath(keyFilePath)
{ }

PasswordVault::~PasswordVault()
{
    wipe(m_key);
}

QString PasswordVault::defaultKeyFilePath()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome) + QStringLiteral("/tarnwick/settings.key");
}

bool PasswordVault::protect(QByteArrayView plain, QByteArray *sealed, QString *error)
{
    if (m_state == KeyState::NotLookedUp)
        lookUpKey();
    if (m_state == KeyState::Absent && !createKey(error))
        return false;
    if (m_state != KeyState::Present) {
        if (error)
            *error = m_keyError;
        return false;
    }

    QByteArray out(kNonceSize + kTagSize + plain.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(nonce, size_t(kNonceSize));
    if (crypto_secretbox_easy(nonce + kNonceSize, reinterpret_cast<const unsigned char *>(plain.data()),
            quint64(plain.size()), nonce, reinterpret_cast<const unsigned char *>(m_key.constData()))
        != 0) {
        if (error)
            *error = QStringLiteral("The password could not be encrypted.");
        return false;
    }
    *sealed = out;
    return true;
}

bool PasswordVault::unprotect(QByteArrayView sealed, QByteArray *plain)
{
    if (sealed.size() < kNonceSize + kTagSize)
        return false;
    if (m_state == KeyState::NotLookedUp)
        lookUpKey();
    if (m_state != KeyState::Present)
        return false;

    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.data());
    const qsizetype cipherSize = sealed.size() - kNonceSize;
    QByteArray out(cipherSize - kTagSize, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(out.data()), nonce + kNonceSize,
            quint64(cipherSize), nonce, reinterpret_cast<const unsigned char *>(m_key.constData()))
        != 0) {
        wipe(out);
        return false;
    }
    *plain = out;
    return true;
}

void PasswordVault::lookUpKey()
{
    if (!sodiumReady()) {
        m_state = KeyState::Broken;
        m_keyError = QStringLiteral("The encryption library could not be started.");
        return;
    }

    bool keychainSilent = false;
    if (m_store == KeyStore::Automatic && keychainReachable()) {
        QByteArray key;
        switch (readKeychainKey(&key)) {
        case KeychainAnswer::Found:
            m_keychainAnswers = true;
            if (key.size() != kKeySize) {
                wipe(key);
                m_state = KeyState::Broken;
                m_keyError = QStringLiteral("The password key in the secret store is damaged.");
                return;
            }
            m_key = key;
            m_state = KeyState::Present;
            return;
        case KeychainAnswer::NotFound:
            m_keychainAnswers = true;
            break;
        case KeychainAnswer::Unavailable:
            break;
        case KeychainAnswer::TimedOut:
            keychainSilent = true;
            break;
        }
    }

    // A key file is honoured even when a secret store answers: it may have
    // been made at a time when none did.
    QString error;
    if (readKeyFile(&error)) {
        m_state = KeyState::Present;
    } else if (error.isEmpty() && keychainSilent) {
        // The store may hold a key that it did not hand over in time; a new
        // key now would make the passwords sealed under that one unreadable.
        m_state = KeyState::Broken;
        m_keyError = QStringLiteral("The secret store did not answer in time.");
    } else if (error.isEmpty()) {
        m_state = KeyState::Absent;
    } else {
        m_state = KeyState::Broken;
        m_keyError = error;
    }
}

bool PasswordVault::createKey(QString *error)
{
    QByteArray key(kKeySize, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(kKeySize));

    if (m_keychainAnswers && writeKeychainKey(key)) {
        m_key = key;
        m_state = KeyState::Present;
        return true;
    }

    QString fileError;
    if (writeKeyFile(key, &fileError)) {
        m_key = key;
        m_state = KeyState::Present;
        return true;
    }
    wipe(key);

    // Another instance may have made the key file in the meantime.
    if (QFileInfo::exists(m_keyFilePath) && readKeyFile(&fileError)) {
        m_state = KeyState::Present;
        return true;
    }
    if (error)
        *error = fileError;
    return false;
}

bool PasswordVault::readKeyFile(QString *error)
{
    QFile file(m_keyFilePath);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the password key %1: %2").arg(m_keyFilePath, file.errorString());
        return false;
    }
    QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize) {
        wipe(key);
        *error = QStringLiteral("The password key %1 is damaged.").arg(m_keyFilePath);
        return false;
    }
    m_key = key;
    return true;
}

bool PasswordVault::writeKeyFile(const QByteArray &key, QString *error)
{
    const QString dirPath = QFileInfo(m_keyFilePath).absolutePath();
    if (!QDir().mkpath(dirPath)) {
        *error = QStringLiteral("Cannot create the folder %1.").arg(dirPath);
        return false;
    }
    QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Created new with the owner's rights only, so the key is never readable
    // by others, not even for a moment, and an existing key is never replaced.
    // Unbuffered, so that a short write shows in write()'s count.
    QFile file(m_keyFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error
            = QStringLiteral("Cannot create the password key %1: %2").arg(m_keyFilePath, file.errorString());
        return false;
    }
    if (file.write(key) != key.size()) {
        *error
            = QStringLiteral("Cannot write the password key %1: %2").arg(m_keyFilePath, file.errorString());
        file.close();
        file.remove();
        return false;
    }
    return true;
}
