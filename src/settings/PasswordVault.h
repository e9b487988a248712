// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Seals and opens the passwords kept in the settings file.
//
// The bytes are sealed with libsodium's secretbox (XSalsa20-Poly1305) under a
// random 32-byte key that belongs to the user: it is kept in the user's secret
// store (service "Tarnwick") and, where no secret store answers, in a file that
// only the user can read. A sealed value is the 24-byte nonce followed by the
// ciphertext with its 16-byte tag. Only the holder of the same key can open
// it, so a settings file taken from another account opens nothing.
//
// The key is looked up on first need and kept for the vault's lifetime; it is
// created only when something has to be sealed.
class PasswordVault
{
public:
    enum class KeyStore {
        // The secret store over D-Bus when a session bus is there, else the key file.
        Automatic,
        // The key file only (tests, and machines without a desktop session).
        File,
    };

    explicit PasswordVault(
        KeyStore store = KeyStore::Automatic, const QString &keyFilePath = defaultKeyFilePath());
    ~PasswordVault();
    Q_DISABLE_COPY_MOVE(PasswordVault)

    // $XDG_DATA_HOME/tarnwick/settings.key, else ~/.local/share/tarnwick/settings.key.
    static QString defaultKeyFilePath();

    // False, with a reason, only when no key can be found or made.
    bool protect(QByteArrayView plain, QByteArray *sealed, QString *error = nullptr);
    // False when the bytes were not sealed under this user's key, were
    // altered, or no key exists.
    bool unprotect(QByteArrayView sealed, QByteArray *plain);

private:
    enum class KeyState { NotLookedUp, Present, Absent, Broken };

    void lookUpKey();
    bool createKey(QString *error);
    bool readKeyFile(QString *error);
    bool writeKeyFile(const QByteArray &key, QString *error);

    KeyStore m_store;
    QString m_keyFilePath;
    KeyState m_state = KeyState::NotLookedUp;
    bool m_keychainAnswers = false;
    QString m_keyError;
    QByteArray m_key;
};
