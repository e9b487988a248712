// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnsubscribeReader.h"

#include "AddressUtils.h"
#include "ReceivedMessage.h"
#include "RecipientStatus.h"

#include <QUrl>
#include <QUrlQuery>

#include <gmime/gmime.h>

using namespace Qt::StringLiterals;

namespace {

// The letters write an address as "mailto:address" and take a mailto: URL
// as it is (see MailMessage::setUnsubscribe); an https URL has no mailbox.
void readTarget(const QString &target, QString *address, QString *subject)
{
    // Both outputs stay as the caller made them, here empty.
    if (target.startsWith(u"https://"_s, Qt::CaseInsensitive))
        return;
    const bool mailto = target.startsWith(u"mailto:"_s, Qt::CaseInsensitive);
    const QString rest = mailto ? target.mid(7) : target;
    const qsizetype query = rest.indexOf(u'?');
    *address = QUrl::fromPercentEncoding(rest.left(query).toUtf8()).trimmed();
    if (mailto && query >= 0) {
        const QUrlQuery fields(rest.mid(query + 1));
        // Field names match in any letter case; if the subject is given more than once, the last
        // one wins.
        for (const auto &[name, value] : fields.queryItems(QUrl::FullyDecoded)) {
            if (name.compare(u"subject"_s, Qt::CaseInsensitive) == 0)
                *subject = value.trimmed();
        }
    }
}

} // namespace

UnsubscribeReader::UnsubscribeReader(const QString &listUnsubscribe, const QString &senderAddress)
    : m_subjects({ u"unsubscribe"_s, u"отписаться"_s })
{
    QString address;
    QString subject;
    readTarget(listUnsubscribe.trimmed(), &address, &subject);
    // Keys are compared, not the texts, so another spelling of the sender's own mailbox is still
    // recognised. m_mailboxKey then stays empty, which turns off the recipient test in read().
    if (RecipientStatus::looksLikeAddress(address)
        && AddressUtils::mailboxKey(address) != AddressUtils::mailboxKey(senderAddress))
        m_mailboxKey = AddressUtils::mailboxKey(address);
    // An empty string in m_subjects would make every message with a blank subject a request to
    // unsubscribe.
    if (!subject.isEmpty())
        m_subjects.append(subject);
}

bool UnsubscribeReader::isUnsubscribeSubject(const QString &subject) const
{
    // The whole subject has to match: "Unsubscribe" counts, "Re: unsubscribe" does not.
    const QString trimmed = subject.trimmed();
    return std::any_of(m_subjects.cbegin(), m_subjects.cend(),
        [&](const QString &word) { return trimmed.compare(word, Qt::CaseInsensitive) == 0; });
}

// First rules out what cannot be a person's request, then looks for a sign of one. The recipient
// is tested before the subject, so a message that shows both signs is marked UnsubscribeMailbox.
std::optional<UnsubscribeRequest> UnsubscribeReader::read(QByteArrayView bytes) const
{
    const ReceivedMessage message(bytes);
    if (!message.isValid())
        return std::nullopt;
    // A server's report or an automatic reply (RFC 3834) is no one's request,
    // even when it quotes the letter or comes back to the unsubscribe mailbox.
    const QString autoSubmitted = message.header("Auto-Submitted").section(u';', 0, 0).trimmed();
    // Parameters after ";" were cut off above, so "auto-replied; x=y" compares as "auto-replied".
    // A missing header reads as empty and counts like "no".
    if ((!autoSubmitted.isEmpty() && autoSubmitted.compare(u"no"_s, Qt::CaseInsensitive) != 0)
        || ReceivedMessage::contentType(message.body()) == u"multipart/report"_s
        || message.isFromMailSystem())
        return std::nullopt;
    // Exactly one sender, or whose request it is cannot be told.
    const QStringList from = message.fromAddresses();
    if (from.size() != 1 || !RecipientStatus::looksLikeAddress(from.first()))
        return std::nullopt;

    UnsubscribeRequest request;
    request.address = from.first();
    request.messageId = message.messageId();
    request.date = message.date();
    const QStringList recipients = message.recipientAddresses();
    // The test for empty comes first, so that a recipient whose key is empty cannot match a reader
    // that has no unsubscribe mailbox.
    if (!m_mailboxKey.isEmpty()
        && std::any_of(recipients.cbegin(), recipients.cend(),
            [&](const QString &address) { return AddressUtils::mailboxKey(address) == m_mailboxKey; })) {
        request.sign = UnsubscribeRequest::Sign::UnsubscribeMailbox;
        return request;
    }
    // The only sign left when there is no unsubscribe mailbox, or when it is the sender's own.
    if (isUnsubscribeSubject(message.header("Subject"))) {
        request.sign = UnsubscribeRequest::Sign::Subject;
        return request;
    }
    return std::nullopt;
}
