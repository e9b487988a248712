// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordVault.h"

#include "FileIo.h"
#include "KeychainSecretStore.h"
#include "ProgramFolder.h"
#include "SecretStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sodium.h>

namespace {

const QString kKeychainService = QStringLiteral("Tarnwick");
const QString kKeychainKeyName = QStringLiteral("settings-password-key");

constexpr qsizetype kKeySize = crypto_secretbox_KEYBYTES;
constexpr qsizetype kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kTagSize = crypto_secretbox_MACBYTES;

// One nested event loop at a time: a need that comes up while another waits
// (a timer firing inside the wait) fails instead of nesting a second loop.
bool s_waiting = false;
PasswordVault::WaitNotifier &waitNotifier()
{
    static PasswordVault::WaitNotifier notifier;
    return notifier;
}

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

} // namespace

// What a store request answered; shared with its callback, which may run
// after the vault has stopped waiting or is gone.
struct PasswordVault::Request
{
    bool answered = false;
    SecretStore::Answer answer;
    QEventLoop *loop = nullptr;

    static SecretStore::Callback callbackOf(const std::shared_ptr<Request> &request)
    {
        return [request](const SecretStore::Answer &answer) {
            request->answered = true;
            request->answer = answer;
            if (request->loop)
                request->loop->quit();
        };
    }
};

PasswordVault::PasswordVault(KeyStore store, const QString &keyFilePath)
    : PasswordVault(store == KeyStore::Automatic && KeychainSecretStore::reachable()
            ? std::make_unique<KeychainSecretStore>(kKeychainService)
            : nullptr,
        keyFilePath)
{ }

PasswordVault::PasswordVault(std::unique_ptr<SecretStore> secretStore, const QString &keyFilePath)
    : m_secretStore(std::move(secretStore))
    , m_keyFilePath(keyFilePath)
{ }

PasswordVault::~PasswordVault()
{
    wipe(m_key);
    wipe(m_candidateKey);
}

QString PasswordVault::defaultKeyFilePath()
{
    return ProgramFolder::dataFolder() + QStringLiteral("/settings.key");
}

void PasswordVault::setWaitNotifier(WaitNotifier notifier)
{
    waitNotifier() = std::move(notifier);
}

bool PasswordVault::protect(QByteArrayView plain, QByteArray *sealed, QString *error)
{
    QString reason;
    if (!findKey(&reason) || (m_state == KeyState::Absent && !createKey(&reason))) {
        if (error)
            *error = reason;
        return false;
    }

    QByteArray out(kNonceSize + kTagSize + plain.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(nonce, size_t(kNonceSize));
    if (crypto_secretbox_easy(nonce + kNonceSize, reinterpret_cast<const unsigned char *>(plain.data()),
            quint64(plain.size()), nonce, reinterpret_cast<const unsigned char *>(m_key.constData()))
        != 0) {
        if (error)
            *error = tr("Не удалось зашифровать пароль. Повторите сохранение.");
        return false;
    }
    *sealed = out;
    return true;
}

bool PasswordVault::unprotect(QByteArrayView sealed, QByteArray *plain, QString *keyError)
{
    if (sealed.size() < kNonceSize + kTagSize)
        return false;
    if (!findKey(keyError) || m_state != KeyState::Present)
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

// True once the key is known to be present or absent. A failure is not
// remembered beyond the current turn of the event loop.
bool PasswordVault::findKey(QString *error)
{
    if (m_state != KeyState::NotLookedUp)
        return true;
    if (m_failureHeld && *m_failureHeld) {
        if (error)
            *error = m_heldError;
        return false;
    }
    QString reason;
    if (lookUpKey(&reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

bool PasswordVault::lookUpKey(QString *error)
{
    if (!sodiumReady()) {
        *error = tr("Не удалось запустить библиотеку шифрования libsodium. Переустановите программу.");
        return false;
    }

    QString storeError;
    if (m_secretStore) {
        // An answer that came after an earlier wait ended saves asking again.
        std::shared_ptr<Request> request = m_lateRead;
        m_lateRead.reset();
        if (!request || !request->answered) {
            request = std::make_shared<Request>();
            m_secretStore->read(kKeychainKeyName, Request::callbackOf(request));
        }
        if (!waitFor(request, &storeError)) {
            m_lateRead = request;
        } else {
            SecretStore::Answer &answer = request->answer;
            switch (answer.result) {
            case SecretStore::Result::Done:
                m_storeAnswers = true;
                if (answer.data.size() != kKeySize) {
                    wipe(answer.data);
                    *error = tr("Ключ паролей в хранилище паролей поврежден. Удалите в связке ключей "
                                "запись «%1» службы «%2» и введите сохраненные пароли заново.")
                                 .arg(kKeychainKeyName, kKeychainService);
                    return false;
                }
                m_key = answer.data;
                wipe(answer.data);
                m_state = KeyState::Present;
                return true;
            case SecretStore::Result::NotFound:
                m_storeAnswers = true;
                break;
            case SecretStore::Result::Refused:
                break;
            }
        }
    }

    // A key file is honoured even when a secret store answers: it may have
    // been made at a time when none did.
    QString fileError;
    if (readKeyFile(&fileError)) {
        m_state = KeyState::Present;
        return true;
    }
    if (!fileError.isEmpty()) {
        *error = fileError;
        return false;
    }
    if (!storeError.isEmpty()) {
        // The store may hold a key that it did not hand over in time; a new
        // key now would make the passwords sealed under that one unreadable.
        *error = storeError;
        return false;
    }
    m_state = KeyState::Absent;
    return true;
}

bool PasswordVault::createKey(QString *error)
{
    QByteArray key = m_candidateKey;
    if (key.isEmpty()) {
        key.resize(kKeySize);
        randombytes_buf(key.data(), size_t(kKeySize));
    }

    if (m_secretStore && m_storeAnswers) {
        auto request = std::make_shared<Request>();
        m_secretStore->write(kKeychainKeyName, key, Request::callbackOf(request));
        if (!waitFor(request, error)) {
            m_candidateKey = key;
            return false;
        }
        if (request->answer.result == SecretStore::Result::Done) {
            m_key = key;
            m_candidateKey.clear();
            m_state = KeyState::Present;
            return true;
        }
        // A store that refuses leaves the key file.
    }

    QString fileError;
    if (writeKeyFile(key, &fileError)) {
        m_key = key;
        m_candidateKey.clear();
        m_state = KeyState::Present;
        return true;
    }

    // Another instance may have made the key file in the meantime.
    if (QFileInfo::exists(m_keyFilePath) && readKeyFile(&fileError)) {
        wipe(key);
        m_state = KeyState::Present;
        return true;
    }
    if (m_candidateKey.isEmpty())
        wipe(key);
    *error = fileError;
    return false;
}

// Waits for the store's answer in a nested event loop that takes no user
// input, at most waitLimit(). False, with the reason, when none came.
bool PasswordVault::waitFor(const std::shared_ptr<Request> &request, QString *error)
{
    if (request->answered)
        return true;
    if (s_waiting) {
        *error = tr("Хранилище паролей занято другим запросом. Дождитесь его окончания и повторите.");
        return false;
    }

    s_waiting = true;
    if (waitNotifier())
        waitNotifier()(true);
    {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(m_waitMs);
        request->loop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        request->loop = nullptr;
    }
    s_waiting = false;
    if (waitNotifier())
        waitNotifier()(false);

    if (request->answered)
        return true;
    *error = tr("Хранилище паролей не ответило за %n с. Разблокируйте связку ключей, если система "
                "просит пароль, и повторите.",
        nullptr, (m_waitMs + 999) / 1000);
    holdFailure(*error);
    return false;
}

void PasswordVault::holdFailure(const QString &error)
{
    m_heldError = error;
    auto held = std::make_shared<bool>(true);
    m_failureHeld = held;
    QTimer::singleShot(0, [held] { *held = false; });
}

bool PasswordVault::readKeyFile(QString *error)
{
    QFile file(m_keyFilePath);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Не удалось прочитать файл ключа паролей «%1» (%2). Проверьте права доступа к файлу.")
                     .arg(m_keyFilePath, file.errorString());
        return false;
    }
    QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize) {
        wipe(key);
        *error = tr("Файл ключа паролей «%1» поврежден. Удалите его и введите сохраненные пароли заново.")
                     .arg(m_keyFilePath);
        return false;
    }
    m_key = key;
    return true;
}

bool PasswordVault::writeKeyFile(const QByteArray &key, QString *error)
{
    const QString dirPath = QFileInfo(m_keyFilePath).absolutePath();
    if (!FileIo::makePrivatePath(dirPath)) {
        *error = tr("Не удалось создать папку «%1» для ключа паролей. Проверьте права доступа к "
                    "папкам на этом пути.")
                     .arg(dirPath);
        return false;
    }

    // Created new with the owner's rights only, so the key is never readable
    // by others, not even for a moment, and an existing key is never replaced.
    // Unbuffered, so that a short write shows in write()'s count.
    QFile file(m_keyFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = tr("Не удалось создать файл ключа паролей «%1» (%2). Проверьте права доступа к папке.")
                     .arg(m_keyFilePath, file.errorString());
        return false;
    }
    if (file.write(key) != key.size()) {
        *error = tr("Не удалось записать файл ключа паролей «%1» (%2). Освободите место на диске и "
                    "повторите.")
                     .arg(m_keyFilePath, file.errorString());
        file.close();
        file.remove();
        return false;
    }
    return true;
}
