// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyCheck.h"

#include "BounceReader.h"
#include "ReplySuppression.h"
#include "SuppressionFile.h"

using namespace Qt::StringLiterals;

// Runs one pass over a mailbox: start() loads the saved list and hands the connection settings to
// m_client, read() takes each message as it comes, and done() saves the list and emits the result.
// A message is tried as a delivery report first, and as an unsubscribe request only if it is no
// report. Findings go two ways, into m_summary for the user and into m_list for the file. This
// state lives between the client's signals and start() resets it, so a start() before done() would
// discard what the running check had found.
ReplyCheck::ReplyCheck(QObject *parent)
    : QObject(parent)
{
    connect(&m_client, &ImapClient::status, this, &ReplyCheck::status);
    connect(&m_client, &ImapClient::messageRead, this, &ReplyCheck::read);
    connect(&m_client, &ImapClient::finished, this, &ReplyCheck::done);
}

QString ReplyCheck::imapHostFor(const QString &smtpHost)
{
    // "SMTP.example.org" becomes "imap.example.org": the five characters of the prefix are
    // replaced in any letter case, and the rest is kept.
    const QString host = smtpHost.trimmed();
    if (host.startsWith(u"smtp."_s, Qt::CaseInsensitive))
        return u"imap."_s + host.mid(5);
    return host;
}

int ReplyCheck::imapPortFor(ConnectionSecurity security)
{
    return security == ConnectionSecurity::Auto || security == ConnectionSecurity::ImplicitTls ? 993 : 143;
}

void ReplyCheck::start(const Request &request)
{
    m_path = request.suppressionPath;
    m_summary = {};
    m_list = {};
    m_listError.clear();
    m_changed = false;
    // Read before the mailbox: a list that cannot be read must not be
    // overwritten with what this check alone found.
    SuppressionFile::load(m_path, &m_list, &m_listError);
    // Built anew for each check, since it depends on the request's addresses. read() dereferences
    // it unchecked and so relies on this line.
    m_unsubscribe.emplace(request.listUnsubscribe, request.senderAddress);
    m_client.setHost(request.host);
    m_client.setPort(request.port);
    m_client.setSecurity(request.security);
    m_client.setUsername(request.login);
    m_client.setPassword(request.password);
    m_client.setBearerToken(request.bearerToken);
    m_client.setTrustedCertificate(request.pin);
    m_client.setExtraCaFile(request.extraCaFile);
    m_client.setReplyWait(request.replyWaitMs);
    m_client.setSince(request.since);
    // Comes last, as the slots work with the list, the reader and the settings prepared above.
    m_client.start();
}

void ReplyCheck::read(const ImapMessage &message)
{
    const BounceReport report = BounceReader::read(message.raw);
    switch (report.kind) {
    case BounceReport::Kind::Recognised:
        for (const RecipientStatus &recipient : report.recipients) {
            if (recipient.outcome == RecipientStatus::Outcome::Delivered)
                continue;
            // Whatever is neither delivered nor a permanent failure is counted as temporary.
            const bool permanent = recipient.outcome == RecipientStatus::Outcome::PermanentFailure;
            ++(permanent ? m_summary.permanent : m_summary.temporary);
            // The original recipient is the address the sender wrote to; the final one may be
            // where a forward led, which the user would not recognise.
            const QString address = recipient.originalRecipient.isEmpty() ? recipient.finalRecipient
                                                                          : recipient.originalRecipient;
            QString reason = permanent ? tr("постоянный возврат") : tr("временный возврат");
            const QString detail = (recipient.status + u' ' + recipient.diagnostic).trimmed();
            if (!detail.isEmpty())
                reason += u": "_s + detail;
            m_summary.lines.append({ address, reason });
        }
        // add() stands to the left of || so that it runs for every entry. The other way round, the
        // first change would make the rest be skipped.
        for (const SuppressionEntry &entry : ReplySuppression::entriesFor(report, message.arrived))
            m_changed = m_list.add(entry) || m_changed;
        return;
    case BounceReport::Kind::Unrecognised:
        ++m_summary.unrecognised;
        // One arg() call with all four texts fills them in together, so a "%1" inside a subject is
        // not taken for a placeholder.
        m_summary.lines.append({ QString(),
            tr("%1: «%2» от %3%4")
                .arg(BounceReport::unrecognisedText(), report.subject, report.from,
                    report.problem.isEmpty() ? QString() : u" ("_s + report.problem + u')') });
        return;
    case BounceReport::Kind::NotAReport:
        break;
    }
    // Counted and shown even if the address is suppressed already; add() then returns false and
    // causes no save.
    if (const std::optional<UnsubscribeRequest> request = m_unsubscribe->read(message.raw)) {
        ++m_summary.unsubscribed;
        m_summary.lines.append({ request->address, tr("отписался") });
        m_changed = m_list.add(ReplySuppression::entryFor(*request, message.arrived)) || m_changed;
    }
}

void ReplyCheck::done(const ImapOutcome &outcome)
{
    Result result;
    result.outcome = outcome;
    result.summary = m_summary;
    // What was read is kept even when the check broke off on the way.
    if (m_listError.isEmpty() && m_changed)
        SuppressionFile::save(m_path, m_list, &m_listError);
    // Either the message from load(), which also kept the save above from running and so left the
    // unread file alone, or the one from save().
    result.listError = m_listError;
    // Reset before the signal: a slot that calls start() from finished() gets a new reader, which
    // a later reset would destroy.
    m_unsubscribe.reset();
    emit finished(result);
}
