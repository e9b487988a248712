// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateDetails.h"
#include "CertificatePin.h"
#include "RunEvents.h"

#include <QList>
#include <QObject>

#include <memory>

class CertificateTrustStore;
class Prompter;

// The run's questions about server certificates that are not trusted. One
// question is open at a time, asked through the prompt seam without waiting;
// deliveries refused for a certificate the user accepts meanwhile go again
// without a question of their own. An accepted certificate is saved in the
// trust store, or held for this session when there is none.
class CertificateTrustDialogue : public QObject
{
    Q_OBJECT
public:
    struct Question
    {
        RunEntry entry;
        CertificateDetails certificate;
        // The error the entry ends with when the user declines.
        QString error;
    };

    explicit CertificateTrustDialogue(Prompter &prompter, QObject *parent = nullptr);
    ~CertificateTrustDialogue() override;

    // Not owned, must outlive the dialogue.
    void setStore(CertificateTrustStore *store) { m_store = store; }
    // The accepted certificate of host:port, or an empty pin.
    CertificatePin pinFor(const QString &host, int port) const;
    // The certificate was accepted meanwhile (while its delivery ran).
    bool isTrusted(const CertificateDetails &certificate) const;

    // Asks about the question's certificate once the questions before it
    // are answered.
    void ask(const Question &question);
    // A question is open or waiting.
    bool isAsking() const { return m_open || !m_waiting.isEmpty(); }
    // Drops every question, the open one included: its answer is ignored.
    QList<Question> takeAll();

signals:
    // The user trusts the certificate: these entries (the asked one first)
    // go again.
    void accepted(const QString &host, const QList<CertificateTrustDialogue::Question> &again);
    // The certificate is saved for this session only: why.
    void notSaved(const QString &error);
    // The user declined: the question's entry ends with its error; the
    // questions still waiting are handed back unasked.
    void declined(const CertificateTrustDialogue::Question &question,
        const QList<CertificateTrustDialogue::Question> &unasked);

private:
    void askNext();
    void answered(int generation, bool trust);

    Prompter &m_prompter;
    CertificateTrustStore *m_store = nullptr;
    // Certificates accepted this session when there is no store.
    std::unique_ptr<CertificateTrustStore> m_sessionStore;
    QList<Question> m_waiting;
    bool m_open = false;
    Question m_asked;
    int m_generation = 0;
};
