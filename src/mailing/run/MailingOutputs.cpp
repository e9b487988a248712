// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingOutputs.h"

#include "AddressUtils.h"
#include "Delivery.h"
#include "RecentSends.h"
#include "RecipientList.h"
#include "RunIdentity.h"

#include <QFileInfo>

#include <utility>

MailingOutputs::MailingOutputs(RecipientList &recipients, QObject *parent)
    : QObject(parent)
    , m_recipients(recipients)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

void MailingOutputs::setClock(std::function<QDateTime()> clock)
{
    m_clock = clock;
    m_results.setClock(std::move(clock));
}

void MailingOutputs::continueInterrupted(const InterruptedRun &interrupted, bool resendUnknown)
{
    m_continuing = interrupted;
    m_resendUnknown = resendUnknown;
    m_continuingAfterStop = false;
}

void MailingOutputs::checkContinuation(const RunIdentity &identity)
{
    if (!m_continuing || !m_continuingAfterStop)
        return;
    const bool sameList = m_continuing->matchesList(InterruptedRun::listDigestOf(m_recipients.entries()));
    const bool sameSender
        = m_continuing->identity().isEmpty() || identity.differenceFrom(m_continuing->identity()).isEmpty();
    QList<int> checked;
    for (int row = 0; row < m_recipients.count(); ++row) {
        if (m_recipients.isChecked(row))
            checked.append(row);
    }
    if (sameList && sameSender && checked == m_continuing->rowsToSend()
        && QFileInfo::exists(m_continuing->path()))
        return;
    // The user changed the list, the marks or the sender after the Stop:
    // this Start is a mailing of its own, of what is checked now; the
    // stopped one stays on offer at the next start.
    m_continuing.reset();
    m_continuingAfterStop = false;
}

void MailingOutputs::close()
{
    m_results.close();
    m_journal.close();
}

bool MailingOutputs::open(
    const std::function<RunJournal::Head()> &head, std::optional<InterruptedRun> *continued, QString *error)
{
    continued->reset();
    if (m_continuing) {
        // The journal first: it is locked for this run, and refused while
        // another process sends the same mailing.
        if (!m_journal.reopen(m_continuing->path(), error)) {
            m_continuing.reset();
            return false;
        }
        // The whole mailing in one table and one journal.
        if (m_continuing->resultsPath().isEmpty())
            m_results.open(m_resultsPath);
        else
            m_results.openContinuing(m_continuing->resultsPath(), *m_continuing);
        *continued = std::exchange(m_continuing, std::nullopt);
        m_continuingAfterStop = false;
        return true;
    }

    m_results.open(m_resultsPath);
    if (m_journalFolder.isEmpty())
        return true;
    RunJournal::Head first = head();
    first.resultsPath = m_results.path();
    QString journalError;
    if (!m_journal.create(m_journalFolder, first, &journalError))
        emit journalUnavailable(journalError);
    return true;
}

std::optional<InterruptedRun> MailingOutputs::finish()
{
    m_results.close();
    // A run with letters left to send stays on offer: its journal is not
    // marked finished, so the next start, --resume or Start goes on with it.
    std::optional<InterruptedRun> leftOver;
    if (m_journal.isOpen()) {
        const QString journalPath = m_journal.path();
        m_journal.flush();
        InterruptedRun readBack;
        if (InterruptedRun::read(journalPath, &readBack) && readBack.hasRowsToSend())
            leftOver = readBack;
        else
            m_journal.markFinished();
        m_journal.close();
    }
    return leftOver;
}

bool MailingOutputs::offerToContinue(const InterruptedRun &leftOver)
{
    if (!m_continueAfterStop)
        return false;
    leftOver.checkRowsToSend(m_recipients, false);
    m_continuing = leftOver;
    m_resendUnknown = false;
    m_continuingAfterStop = true;
    return true;
}

QList<RunEntry> MailingOutputs::unknownInFlight(const InterruptedRun &interrupted)
{
    QList<RunEntry> entries;
    for (const auto &[row, text] : interrupted.unknownInFlight()) {
        RunEntry entry;
        entry.row = row;
        entry.text = text;
        entry.address = AddressUtils::recipientAddress(text).trimmed();
        entry.attempts = 1;
        entries.append(entry);
    }
    return entries;
}

void MailingOutputs::entryBegins(const RunEntry &entry)
{
    if (m_journal.isOpen())
        m_journal.entryBegins(entry);
}

void MailingOutputs::entryEnds(const RunEntry &entry, EntryResult result, const QString &reason, int attempts)
{
    if (m_journal.isOpen())
        m_journal.entryEnds(entry, result, reason, attempts, m_clock());
    m_results.record(entry, result, reason, attempts);
}

void MailingOutputs::letterEnding(ConnectionPool::Connection *connection)
{
    // The server may take the letter once its "." is out: the "." waits
    // until the journal's record of it is on the disk, so a run cut off
    // after it knows the letter may have gone. Only this connection waits.
    if (!m_journal.isOpen())
        return;
    if (const quint64 record = m_journal.letterEnding(connection->entry)) {
        connection->heldForRecord = record;
        connection->delivery->holdLetterEnd();
        m_journal.whenDurable(record, this, [connection, record] {
            if (std::exchange(connection->heldForRecord, 0) == record)
                connection->delivery->releaseLetterEnd();
        });
    }
}

QList<qint64> MailingOutputs::sentWithinADay(const RunIdentity &identity, const QDateTime &now) const
{
    QList<qint64> msAgo;
    if (m_journalFolder.isEmpty())
        return msAgo;
    for (const QDateTime &sent : RecentSends::since(m_journalFolder, identity, now.addDays(-1)))
        msAgo.append(sent.msecsTo(now));
    return msAgo;
}
