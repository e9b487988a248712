// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UnsubscribeRequest.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// Tells whether a message from the sender's mailbox asks to unsubscribe.
// It does when it was sent to the mailbox that the letters' List-Unsubscribe
// header names, or when its subject — encoded words decoded, trimmed, in any
// letter case — is «unsubscribe», «отписаться» or the subject a mailto: URL
// in that header asks for. Reports and automatic replies never do.
class UnsubscribeReader
{
public:
    // listUnsubscribe: what the letters carried in List-Unsubscribe, as the
    // settings hold it (an address, a mailto: URL or an https URL; empty for
    // none). senderAddress: the letters' From. When the unsubscribe mailbox
    // is the sender's own, every reply arrives there, so only the subject
    // tells a request.
    UnsubscribeReader(const QString &listUnsubscribe, const QString &senderAddress);

    // message: the raw message (RFC 5322).
    std::optional<UnsubscribeRequest> read(QByteArrayView message) const;

    // The mailbox key of the unsubscribe address; empty when it is none or
    // the sender's own.
    QString mailboxKey() const { return m_mailboxKey; }

private:
    bool isUnsubscribeSubject(const QString &subject) const;

    QString m_mailboxKey;
    QStringList m_subjects;
};
