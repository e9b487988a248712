// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

class SecretStore;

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
// created only when something has to be sealed. A locked secret store may
// answer only once the user has typed the keyring password, so the vault
// waits for it as long as such a prompt needs (waitLimit()). A wait that
// ends without an answer fails the need at hand and every other need until
// control is back in the event loop (one save with several passwords waits
// once); the next need asks again, and an answer that came late is used then.
class PasswordVault
{
    Q_DECLARE_TR_FUNCTIONS(PasswordVault)
public:
    enum class KeyStore {
        // The secret store over D-Bus when a session bus is there, else the key file.
        Automatic,
        // The key file only (tests, and machines without a desktop session).
        File,
    };

    static constexpr int kDefaultWaitMs = 120'000;

    explicit PasswordVault(
        KeyStore store = KeyStore::Automatic, const QString &keyFilePath = defaultKeyFilePath());
    // Uses the given secret store; none means the key file only.
    PasswordVault(std::unique_ptr<SecretStore> secretStore, const QString &keyFilePath);
    ~PasswordVault();
    Q_DISABLE_COPY_MOVE(PasswordVault)

    // $XDG_DATA_HOME/tarnwick/settings.key, else ~/.local/share/tarnwick/settings.key.
    static QString defaultKeyFilePath();

    // How long one need waits for the secret store, in milliseconds.
    int waitLimit() const { return m_waitMs; }
    void setWaitLimit(int milliseconds) { m_waitMs = milliseconds; }

    // Called with true when a wait for the secret store begins and with false
    // when it ends, so that the window can say why it does not respond (the
    // wait takes no user input). One hook for the whole program, called in
    // the thread that uses the vaults; an empty function removes it.
    using WaitNotifier = std::function<void(bool waiting)>;
    static void setWaitNotifier(WaitNotifier notifier);

    // False, with a reason for the user, when no key can be had or made.
    bool protect(QByteArrayView plain, QByteArray *sealed, QString *error = nullptr);
    // False when the bytes were not sealed under this user's key, were
    // altered, or no key exists. When the reason is that the key could not
    // be had just now (the store did not answer, the key file is unreadable),
    // keyError gets it; it stays empty when the value will never open.
    bool unprotect(QByteArrayView sealed, QByteArray *plain, QString *keyError = nullptr);

private:
    enum class KeyState { NotLookedUp, Present, Absent };
    struct Request;

    bool findKey(QString *error);
    bool lookUpKey(QString *error);
    bool createKey(QString *error);
    bool waitFor(const std::shared_ptr<Request> &request, QString *error);
    void holdFailure(const QString &error);
    bool readKeyFile(QString *error);
    bool writeKeyFile(const QByteArray &key, QString *error);

    std::unique_ptr<SecretStore> m_secretStore;
    QString m_keyFilePath;
    int m_waitMs = kDefaultWaitMs;
    KeyState m_state = KeyState::NotLookedUp;
    bool m_storeAnswers = false;
    QByteArray m_key;
    // A read that was given up on; its answer, once there, serves the next need.
    std::shared_ptr<Request> m_lateRead;
    // A new key whose write to the store was given up on. The next try offers
    // the same key, so whichever write lands, one key seals everything.
    QByteArray m_candidateKey;
    // True until control is back in the event loop after a wait that failed.
    std::shared_ptr<bool> m_failureHeld;
    QString m_heldError;
};
