// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrustDialogue.h"

#include "CertificateText.h"
#include "CertificateTrustStore.h"
#include "Prompter.h"

#include <QPointer>

#include <utility>

// Queues deliveries whose server certificate is not trusted and puts them to the user one at a
// time. ask() appends, askNext() opens the prompt for the head of the queue, and answered() either
// stores the certificate and releases the questions it settles, or hands the whole queue back.
CertificateTrustDialogue::CertificateTrustDialogue(Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_prompter(prompter)
{ }

// Defined here because the unique_ptr member needs the complete CertificateTrustStore, which the
// header only declares.
CertificateTrustDialogue::~CertificateTrustDialogue() = default;

CertificatePin CertificateTrustDialogue::pinFor(const QString &host, int port) const
{
    const CertificateTrustStore *store = m_store ? m_store : m_sessionStore.get();
    return store ? store->pinFor(host.trimmed(), port) : CertificatePin {};
}

bool CertificateTrustDialogue::isTrusted(const CertificateDetails &certificate) const
{
    // Without the empty check, a certificate with no pin would equal the empty pin returned for an
    // unknown host and count as trusted.
    return !certificate.pin.isEmpty() && pinFor(certificate.host, certificate.port) == certificate.pin;
}

void CertificateTrustDialogue::ask(const Question &question)
{
    m_waiting.append(question);
    if (!m_open)
        askNext();
}

QList<CertificateTrustDialogue::Question> CertificateTrustDialogue::takeAll()
{
    QList<Question> all;
    if (m_open)
        all.append(m_asked);
    all += std::exchange(m_waiting, {});
    m_open = false;
    ++m_generation;
    return all;
}

void CertificateTrustDialogue::askNext()
{
    if (m_waiting.isEmpty())
        return;
    m_asked = m_waiting.takeFirst();
    m_open = true;
    // If question 1 is dropped by takeAll() (now 2) and another opens as 3, a late answer carrying
    // 1 no longer matches.
    const int generation = ++m_generation;
    QPointer<CertificateTrustDialogue> self(this);
    m_prompter.openTrustCertificate(CertificateText::forPrompt(m_asked.certificate),
        [self, generation](bool trust) {
            if (self)
                self->answered(generation, trust);
        });
}

void CertificateTrustDialogue::answered(int generation, bool trust)
{
    // An answer to a question the run has dropped meanwhile.
    if (!m_open || generation != m_generation)
        return;
    m_open = false;
    // A copy, since a slot that calls ask() could open the next question and overwrite m_asked.
    const Question question = m_asked;
    if (!trust) {
        emit declined(question, std::exchange(m_waiting, {}));
        return;
    }

    CertificateTrustStore *store = m_store;
    if (!store) {
        if (!m_sessionStore)
            m_sessionStore = std::make_unique<CertificateTrustStore>(QString());
        store = m_sessionStore.get();
    }
    store->trust(question.certificate);
    QString error;
    if (m_store && !m_store->save(&error))
        emit notSaved(error);

    QList<Question> again { question };
    // The store already holds the new pin, so waiting questions with the same host, port and pin
    // leave the queue; the others keep their order.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (isTrusted(it->certificate)) {
            again.append(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    emit accepted(question.certificate.host, again);
    askNext();
}
