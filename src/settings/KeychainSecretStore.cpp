// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeychainSecretStore.h"

#include <QCoreApplication>

#include <qt6keychain/keychain.h>

namespace {

// The job deletes itself once it has answered, whether or not anyone still
// waits for it.
void start(QKeychain::Job *job, std::function<SecretStore::Answer(QKeychain::Job *)> answer,
    SecretStore::Callback done)
{
    job->setAutoDelete(true);
    // The lambda owns both callbacks, so they outlive this call; with the job as context, the
    // connection ends when the job is deleted.
    QObject::connect(job, &QKeychain::Job::finished, job,
        [answer = std::move(answer), done = std::move(done)](
            QKeychain::Job *finished) { done(answer(finished)); });
    job->start();
}

// Turns a failed job into an answer with no data, carrying the job's own error text.
SecretStore::Answer refusal(QKeychain::Job *job)
{
    return { SecretStore::Result::Refused, {}, job->errorString() };
}

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString &service)
    : m_service(service)
{ }

bool KeychainSecretStore::reachable()
{
    // Looks only at the process and its environment and contacts no keychain, so a later read or
    // write can still be refused.
    return QCoreApplication::instance() != nullptr
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

void KeychainSecretStore::read(const QString &name, Callback done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(name);
    // Captures the concrete job because binaryData() is not part of the Job base class; the job
    // still exists while finished is emitted.
    start(
        job,
        [job](QKeychain::Job *) -> Answer {
            switch (job->error()) {
            case QKeychain::NoError:
                return { Result::Done, job->binaryData(), {} };
            // Kept apart from Refused, so that a caller can tell an entry that was never stored
            // from a failed lookup.
            case QKeychain::EntryNotFound:
                return { Result::NotFound, {}, {} };
            default:
                return refusal(job);
            }
        },
        std::move(done));
}

void KeychainSecretStore::write(const QString &name, const QByteArray &data, Callback done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(name);
    job->setBinaryData(data);
    start(
        job,
        [](QKeychain::Job *finished) -> Answer {
            if (finished->error() == QKeychain::NoError)
                return { Result::Done, {}, {} };
            return refusal(finished);
        },
        std::move(done));
}
