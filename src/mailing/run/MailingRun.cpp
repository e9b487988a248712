// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRun.h"

#include "AddressUtils.h"
#include "LetterSource.h"
#include "MailSettings.h"
#include "MergeFields.h"
#include "PasswordMask.h"
#include "Prompter.h"
#include "RecentSends.h"
#include "RecipientList.h"
#include "RunIdentity.h"
#include "RunPreflight.h"
#include "RunStartCheck.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a confirmed close lets the deliveries under way go on.
constexpr int closeCutOffMs = 1000;
// Deliveries in a row the server does not answer before the user is asked
// whether to go on.
constexpr int failedConnectionsBeforeAsking = 3;

// The server refused the login: 530, 534, 535 (the XOAUTH2 refusals too), or
// the delivery found no way to sign in.
bool isLoginRefusal(const DeliveryOutcome &outcome)
{
    const int code = outcome.replyCode;
    return outcome.result == DeliveryOutcome::Failed
        && (outcome.loginRefused || code == 530 || code == 534 || code == 535);
}

// No answer from the server at all: it could not be reached, stopped
// answering, or dropped the connection.
bool isUnanswered(const DeliveryOutcome &outcome)
{
    return outcome.result == DeliveryOutcome::ConnectionFailed || outcome.result == DeliveryOutcome::Unknown
        || (outcome.result == DeliveryOutcome::Failed && outcome.connectionLost);
}

} // namespace

MailingRun::MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
    Delivery &delivery, Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_recipients(recipients)
    , m_letter(letter)
    , m_prompter(prompter)
    , m_pool(delivery)
    , m_trust(prompter)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    m_cutOffTimer.setSingleShot(true);
    m_cutOffTimer.setInterval(closeCutOffMs);
    connect(&m_cutOffTimer, &QTimer::timeout, this, [this] { m_pool.cutAll(); });

    connect(&m_pool, &ConnectionPool::statusLine, this,
        [this](ConnectionPool::Connection *connection, const QString &line) {
            emit deliveryStatus(connection->entry, PasswordMask::apply(line, connection->password));
        });
    connect(&m_pool, &ConnectionPool::letterEnding, this, &MailingRun::letterEnding);
    connect(&m_pool, &ConnectionPool::finished, this, &MailingRun::deliveryFinished);

    connect(&m_pace, &PaceGovernor::waitOver, this, &MailingRun::step);
    connect(&m_pace, &PaceGovernor::countdown, this, [this](WaitKind kind, qint64 left) {
        m_report.countdown(kind, left, m_pending.isEmpty() ? QString() : m_pending.first().text);
    });

    connect(&m_trust, &CertificateTrustDialogue::accepted, this, &MailingRun::certificateAccepted);
    connect(&m_trust, &CertificateTrustDialogue::declined, this, &MailingRun::certificateDeclined);
    connect(&m_trust, &CertificateTrustDialogue::notSaved, this, [this](const QString &error) {
        m_report.note(
            tr("Принятый сертификат не сохранён: %1 В этот раз отсылка продолжится с ним.").arg(error));
    });

    // The listeners of the run's events. The journal comes first: its
    // records go to the disk in the order things happen to the entries.
    connect(this, &MailingRun::entryStarted, this, [this](const RunEntry &entry) {
        if (m_journal.isOpen())
            m_journal.entryBegins(entry);
    });
    connect(this, &MailingRun::entryFinished, this,
        [this](const RunEntry &entry, EntryResult result, const QString &reason, int attempts) {
            if (m_journal.isOpen())
                m_journal.entryEnds(entry, result, reason, attempts, m_clock());
        });
    connect(this, &MailingRun::entryFinished, &m_results, &ResultsRecorder::record);
    connect(this, &MailingRun::entryFinished, this, &MailingRun::countResult);

    connect(this, &MailingRun::runStarted, &m_report, &RunReport::runStarted);
    connect(this, &MailingRun::entryStarted, &m_report, &RunReport::entryStarted);
    connect(this, &MailingRun::deliveryStatus, &m_report, &RunReport::deliveryStatus);
    connect(this, &MailingRun::entryFinished, &m_report, &RunReport::entryFinished);
    connect(this, &MailingRun::waiting, &m_report,
        [this](WaitKind kind, qint64 ms) { m_report.waiting(kind, ms, m_engine.perHour); });
    connect(this, &MailingRun::runFinished, &m_report, &RunReport::runFinished);
    connect(&m_results, &ResultsRecorder::problem, &m_report, &RunReport::note);

    connect(&m_report, &RunReport::line, this, &MailingRun::reportLine);
    connect(&m_report, &RunReport::statusText, this, &MailingRun::statusTextChanged);
    connect(&m_report, &RunReport::title, this, &MailingRun::titleChanged);
}

MailingRun::~MailingRun() = default;

void MailingRun::setClock(std::function<QDateTime()> clock)
{
    m_clock = clock;
    m_report.setClock(clock);
    m_results.setClock(std::move(clock));
}

void MailingRun::continueInterrupted(const InterruptedRun &interrupted, bool resendUnknown)
{
    m_continuing = interrupted;
    m_resendUnknown = resendUnknown;
    m_continuingAfterStop = false;
}

void MailingRun::start()
{
    // A second run would reset the state under the delivery in progress.
    if (m_active)
        return;
    if (!validateBeforeSend())
        return;
    checkContinuation();
    if (m_continuing && !m_continuing->identity().isEmpty()) {
        // The rest of a mailing goes from the same sender, server and login.
        const QString changed
            = RunIdentity::of(m_engine, m_settings.useOAuth).differenceFrom(m_continuing->identity());
        if (!changed.isEmpty()) {
            m_prompter.showMessage(changed);
            return;
        }
    }

    beginRun();

    // The letter engine may answer later; the walk begins when it does.
    QPointer<MailingRun> self(this);
    const int generation = m_generation;
    m_letter.requestBody(m_engine.html, [self, generation](const QString &body) {
        if (self && self->m_generation == generation)
            self->bodyArrived(body);
    });
}

void MailingRun::requestStop()
{
    m_stopRequested = true;
    if (!m_active)
        return;
    // With several connections nobody waits for all of them to finish: the
    // deliveries under way are cut off. One is let finish, as it always was.
    if (m_pool.size() > 1)
        m_pool.cutAll();
    // The questions not yet answered are not asked: their entries end as
    // cut off.
    for (const CertificateTrustDialogue::Question &question : m_trust.takeAll())
        m_pending.append(question.entry);
    // A pause ends at once; the run winds up from the event loop.
    m_pace.cancelWait();
    scheduleStep();
}

MailingRun::CloseAnswer MailingRun::closeQuery(bool askUser)
{
    if (!m_active)
        return CloseAnswer::Close;
    if (m_closeAfterRun)
        return CloseAnswer::CloseAfterRun;
    if (!askUser) {
        stopForClose();
        return CloseAnswer::CloseAfterRun;
    }
    if (m_closeAsked)
        return CloseAnswer::Asked;
    m_closeAsked = true;
    QPointer<MailingRun> self(this);
    m_prompter.openYesNo(
        tr("Подтверждение"), tr("Идёт отсылка писем. Вы точно хотите выйти?"), [self](bool yes) {
            if (!self)
                return;
            self->m_closeAsked = false;
            if (!yes)
                return;
            if (!self->m_active) {
                // The run ended while the question was open.
                emit self->closeConfirmed();
                return;
            }
            self->stopForClose();
        });
    return CloseAnswer::Asked;
}

void MailingRun::checkContinuation()
{
    if (!m_continuing || !m_continuingAfterStop)
        return;
    const bool sameList = m_continuing->matchesList(InterruptedRun::listDigestOf(m_recipients.entries()));
    const bool sameSender = m_continuing->identity().isEmpty()
        || RunIdentity::of(m_engine, m_settings.useOAuth).differenceFrom(m_continuing->identity()).isEmpty();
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

void MailingRun::stopForClose()
{
    // The walk stops after the entries under way and ends with its summary;
    // a delivery that hangs on is cut off so that the program can end.
    m_closeAfterRun = true;
    requestStop();
    if (m_pool.isBusy())
        m_cutOffTimer.start();
}

void MailingRun::markFailed()
{
    for (int row = 0; row < m_recipients.count(); ++row)
        m_recipients.setChecked(row, m_failures.contains(qMakePair(row, m_recipients.entry(row))));
}

bool MailingRun::validateBeforeSend()
{
    const QStringList problems
        = RunStartCheck::problems(m_settings, m_recipients.count(), m_recipients.checkedCount());
    for (const QString &problem : problems)
        m_prompter.showMessage(problem);
    m_engine = EngineSettings::of(m_settings);
    return problems.isEmpty();
}

void MailingRun::beginRun()
{
    ++m_generation;
    m_stopRequested = false;
    m_letterReady = false;
    m_earlierUnknown = 0;
    m_closeAfterRun = false;
    m_runError.reset();
    m_failedConnections = 0;
    m_askingToGoOn = false;
    m_summary = {};
    m_runFailures.clear();
    m_duplicates.clear();
    m_pending.clear();
    m_retries.takeAll();
    m_trust.takeAll();
    m_results.close();
    m_journal.close();

    // The entries checked now are the run's, numbered in list order.
    m_queue.clear();
    m_queueNext = 0;
    for (int row = 0; row < m_recipients.count(); ++row) {
        if (!m_recipients.isChecked(row))
            continue;
        RunEntry entry;
        entry.row = row;
        entry.place = int(m_queue.size()) + 1;
        entry.text = m_recipients.entry(row);
        entry.address = AddressUtils::recipientAddress(entry.text).trimmed();
        m_queue.append(entry);
    }
    m_summary.checked = int(m_queue.size());

    m_attachmentWatch.begin(m_letter.attachmentFiles());
    const int connections = m_pool.prepare(m_engine.connections);
    m_pace.reset(connections > 1);
    m_pace.setPace(m_engine.pauseSeconds, m_engine.perHour, m_engine.perDay);
    m_retries.setFirstPause(m_engine.retryPauseSeconds);
    addEarlierSends();

    m_entriesDone = 0;
    m_progressBefore = 0;
    setActive(true);
    emit progressRangeChanged(m_summary.checked);
    emit progressPositionChanged(0);
    emit progressVisibleChanged(true);
    emit reportCleared();
    emit runStarted(m_summary.checked, connections);
}

void MailingRun::addEarlierSends()
{
    // What earlier runs sent through this account in the last day counts
    // against the daily limit, as the provider counts it.
    if (m_journalFolder.isEmpty())
        return;
    const QDateTime now = m_clock();
    QList<qint64> msAgo;
    for (const QDateTime &sent :
        RecentSends::since(m_journalFolder, RunIdentity::of(m_engine, m_settings.useOAuth), now.addDays(-1)))
        msAgo.append(sent.msecsTo(now));
    m_pace.addEarlierStarts(msAgo);
}

void MailingRun::bodyArrived(const QString &body)
{
    if (!m_active)
        return;
    if (!prepareLetter(body)) {
        // Nothing was sent: the run ends before its first entry.
        m_summary.refusedBeforeSending = true;
        m_report.note(*m_runError);
        endRun();
        return;
    }
    if (m_continuing && m_continuing->letterDigest() != m_letterFor.hash(m_letter.attachmentFiles())) {
        QPointer<MailingRun> self(this);
        const int generation = m_generation;
        m_prompter.openYesNo(tr("Продолжение рассылки"),
            tr("Письмо или вложения изменились после прерванной рассылки: продолжение разошлёт оставшимся "
               "адресатам уже другое письмо. Всё равно продолжить?"),
            [self, generation](bool yes) {
                if (!self || self->m_generation != generation || !self->m_active)
                    return;
                if (yes) {
                    self->letterConfirmed();
                    return;
                }
                // The next Start is a run of its own; the interrupted one
                // stays on offer.
                self->m_continuing.reset();
                self->m_runError = tr("Письмо изменилось после прерванной рассылки, и она не продолжена. "
                                      "Верните прежнее письмо или начните рассылку заново.");
                self->m_summary.refusedBeforeSending = true;
                self->m_report.note(*self->m_runError);
                self->endRun();
            });
        return;
    }
    letterConfirmed();
}

bool MailingRun::prepareLetter(const QString &body)
{
    QList<MergeFields> recipients;
    recipients.reserve(m_queue.size());
    for (const RunEntry &entry : std::as_const(m_queue))
        recipients.append(MergeFields::forEntry(entry.text, m_recipients.fields(entry.row)));
    // Placeholders, attachments, the unsubscribe address and pictures, for
    // every recipient, before anything goes out.
    RunPreflight preflight;
    QString error;
    if (!preflight.check({ m_engine.subject, body.isEmpty() ? u" "_s : body, m_engine.html,
                             m_letter.baseFolder(), m_letter.attachmentFiles(), m_engine.unsubscribe },
            recipients, &error)
        || !m_letterFor.prepare(m_engine.subject, body, m_engine.html, m_engine.unsubscribe, &error)) {
        m_runError = error;
        return false;
    }
    return true;
}

void MailingRun::letterConfirmed()
{
    QString error;
    if (!openOutputs(&error)) {
        // Another sender has the mailing: nothing goes out from here.
        m_runError = error;
        m_summary.refusedBeforeSending = true;
        m_report.note(error);
        endRun();
        return;
    }
    m_letterReady = true;
    scheduleStep();
}

bool MailingRun::openOutputs(QString *error)
{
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
        const InterruptedRun interrupted = *std::exchange(m_continuing, std::nullopt);
        m_continuingAfterStop = false;
        // The summary and the progress bar count the whole mailing.
        m_summary.sentBefore = interrupted.sentCount();
        m_summary.mailingTotal = qMax(interrupted.total(), m_summary.checked + m_summary.sentBefore);
        m_progressBefore = m_summary.mailingTotal - m_summary.checked;
        emit progressRangeChanged(m_summary.mailingTotal);
        emit progressPositionChanged(m_progressBefore);
        m_report.note(tr("> Продолжается рассылка от %1: было отправлено %2 из %3, осталось %4.")
                          .arg(QLocale::c().toString(interrupted.started(), u"dd.MM.yyyy HH:mm"_s))
                          .arg(m_summary.sentBefore)
                          .arg(m_summary.mailingTotal)
                          .arg(m_summary.checked));
        // A mailbox the interrupted run wrote to, or may have, keeps its row:
        // a later entry with it is a repeat, as it would have been then.
        for (const InterruptedRun::Ended &ended : interrupted.ended()) {
            if (ended.result == EntryResult::Sent)
                m_duplicates.claim(AddressUtils::recipientAddress(ended.entry).trimmed(), ended.row);
        }
        for (const auto &[row, text] : interrupted.unknown())
            m_duplicates.claim(AddressUtils::recipientAddress(text).trimmed(), row);
        if (!m_resendUnknown) {
            // The addresses of unknown fate, one a line.
            const QString unknown = interrupted.unknownText();
            for (const QString &line : unknown.split(u'\n', Qt::SkipEmptyParts))
                m_report.note(line);
            for (const auto &[row, text] : interrupted.unknownInFlight()) {
                RunEntry entry;
                entry.row = row;
                entry.text = text;
                entry.address = AddressUtils::recipientAddress(text).trimmed();
                entry.attempts = 1;
                ++m_earlierUnknown;
                emit entryFinished(entry, EntryResult::Unknown, {}, 1);
            }
        }
        return true;
    }

    m_results.open(m_resultsPath);
    if (m_journalFolder.isEmpty())
        return true;
    RunJournal::Head head;
    head.started = m_clock();
    head.settings = m_engine.fingerprint();
    head.letter = m_letterFor.hash(m_letter.attachmentFiles());
    head.list = InterruptedRun::listDigestOf(m_recipients.entries());
    head.resultsPath = m_results.path();
    head.identity = RunIdentity::of(m_engine, m_settings.useOAuth);
    for (const RunEntry &entry : std::as_const(m_queue))
        head.rows.append(entry.row);
    QString journalError;
    if (!m_journal.create(m_journalFolder, head, &journalError))
        m_report.note(tr("Журнал рассылки не ведётся: %1").arg(journalError));
    return true;
}

void MailingRun::scheduleStep()
{
    // Queued, so that every step starts from the event loop: no recursion
    // however many entries are passed over, and Stop is seen in between.
    QMetaObject::invokeMethod(this, &MailingRun::step, Qt::QueuedConnection);
}

void MailingRun::step()
{
    if (!m_active || !m_letterReady || m_pace.isWaiting() || m_trust.isAsking())
        return;
    // The user is asked whether to go on; Stop or an error ends the run anyway.
    if (m_askingToGoOn && !m_stopRequested && !m_runError)
        return;
    for (;;) {
        // Stop or an error: no new deliveries; the run ends with the last
        // one under way.
        if (m_stopRequested || m_runError)
            break;
        ConnectionPool::Connection *connection = m_pool.idle();
        if (!connection)
            return;
        const std::optional<RunEntry> entry = nextEntry();
        if (!entry)
            break;
        // An address that cannot be sent to, or that an earlier entry has,
        // takes no turn of the pace.
        if (!AddressUtils::isValidEmail(entry->address)) {
            passOver(*entry, EntryResult::Skipped,
                tr("Адрес «%1» неправильный: %2. Письмо не отправлено; исправьте адрес в списке получателей.")
                    .arg(entry->address, AddressUtils::addressProblemText(entry->address)));
            scheduleStep();
            return;
        }
        if (const int first = m_duplicates.claim(entry->address, entry->row); first != entry->row) {
            m_duplicates.countSkipped();
            passOver(*entry, EntryResult::Repeated,
                tr("Адрес «%1» уже есть в списке (запись %2): письмо на него уходит один раз, повтор "
                   "пропущен.")
                    .arg(entry->address)
                    .arg(first + 1));
            scheduleStep();
            return;
        }
        // A change applied to the settings counts from this letter on, but
        // the connections opened for the run stay as many.
        EngineSettings fresh = EngineSettings::of(m_settings);
        fresh.connections = m_engine.connections;
        m_engine = fresh;
        m_pace.setPace(m_engine.pauseSeconds, m_engine.perHour, m_engine.perDay);
        m_retries.setFirstPause(m_engine.retryPauseSeconds);
        WaitKind kind = WaitKind::Pause;
        const qint64 due = m_pace.dueTime(entry->due, &kind);
        if (due > m_pace.nowMs()) {
            startWait(*entry, due, kind);
            return;
        }
        deliver(*entry, *connection);
    }
    if (!m_pool.isBusy())
        endRun();
}

bool MailingRun::stillListed(const RunEntry &entry) const
{
    return entry.row < m_recipients.count() && m_recipients.entry(entry.row) == entry.text;
}

std::optional<RunEntry> MailingRun::nextEntry()
{
    if (!m_pending.isEmpty())
        return m_pending.takeFirst();
    // The first pass in list order: entries unchecked or gone meanwhile are
    // passed over.
    while (m_queueNext < m_queue.size()) {
        const RunEntry &entry = m_queue.at(m_queueNext++);
        if (stillListed(entry) && m_recipients.isChecked(entry.row))
            return entry;
    }
    // Then the retries, the one due first first.
    return m_retries.takeNext([this](const RunEntry &entry) { return stillListed(entry); });
}

void MailingRun::passOver(const RunEntry &entry, EntryResult result, const QString &reason)
{
    emit currentRecipientChanged(entry.row);
    emit entryStarted(entry);
    emit entryFinished(entry, result, reason, 0);
}

void MailingRun::startWait(const RunEntry &entry, qint64 deadline, WaitKind kind)
{
    m_pending.prepend(entry);
    emit waiting(kind, deadline - m_pace.nowMs());
    // A listener may have stopped the run on hearing of the wait.
    if (m_stopRequested || !m_active)
        return;
    m_pace.wait(deadline, kind);
}

void MailingRun::deliver(RunEntry entry, ConnectionPool::Connection &connection)
{
    ++entry.attempts;
    const MergeFields recipient = MergeFields::forEntry(entry.text, m_recipients.fields(entry.row));
    DeliveryRequest request
        = m_letterFor.request(recipient, m_engine, m_letter.attachmentFiles(), m_letter.baseFolder());
    request.trustedCertificate = m_trust.pinFor(request.host, request.port);
    for (const QString &file : m_attachmentWatch.newlyChanged(request.attachments))
        m_report.attachmentReplaced(file);

    emit currentRecipientChanged(entry.row);
    // The journal's record of the start is written here, before anything
    // goes to the server.
    emit entryStarted(entry);
    m_pace.deliveryStarted();
    if (!m_prepareDelivery) {
        m_pool.start(connection, entry, request);
        return;
    }
    m_pool.reserve(connection, entry, request);
    QPointer<MailingRun> self(this);
    const int generation = m_generation;
    ConnectionPool::Connection *held = &connection;
    m_prepareDelivery(
        request, [self, generation, held](const DeliveryRequest &ready, const PrepareError &error) {
            if (!self || self->m_generation != generation || !held->busy)
                return;
            if (error.ofSignIn && !held->cutOff) {
                self->signInFailed(held, error.text);
                return;
            }
            if (!error.isEmpty() || held->cutOff) {
                // Answered as a delivery that could not connect (or was cut off).
                self->m_pool.release(*held);
                self->deliveryFinished(held,
                    DeliveryOutcome(
                        held->cutOff ? DeliveryOutcome::Failed : DeliveryOutcome::ConnectionFailed,
                        error.text));
                return;
            }
            self->m_pool.start(*held, held->entry, ready);
        });
}

void MailingRun::letterEnding(ConnectionPool::Connection *connection)
{
    // The server may take the letter once its "." is out: the "." waits
    // until the journal's record of it is on the disk, so a run cut off
    // after it knows the letter may have gone. Only this connection waits.
    if (m_journal.isOpen()) {
        if (const quint64 record = m_journal.letterEnding(connection->entry)) {
            connection->heldForRecord = record;
            connection->delivery->holdLetterEnd();
            m_journal.whenDurable(record, this, [connection, record] {
                if (std::exchange(connection->heldForRecord, 0) == record)
                    connection->delivery->releaseLetterEnd();
            });
        }
    }
    emit entryLetterEnding(connection->entry);
}

void MailingRun::deliveryFinished(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome)
{
    m_pace.deliveryEnded();
    if (!m_pool.isBusy())
        m_cutOffTimer.stop();
    RunEntry entry = connection->entry;
    const bool cutOff = std::exchange(connection->cutOff, false);
    const QString reason = PasswordMask::apply(outcome.reason, connection->password);

    if (!cutOff && loginRenewed(connection, outcome))
        return;

    if (!cutOff && isLoginRefusal(outcome)) {
        loginRefused(entry, reason);
        return;
    }
    if (!cutOff && outcome.result == DeliveryOutcome::Failed && outcome.tooBig) {
        // The letters of a run differ by a few merged words at most: if one
        // is too big for the server, so is every other. Nothing went out.
        stopBeforeNextLetter(entry, reason,
            tr("Письмо больше, чем принимает сервер, — рассылка остановлена; уменьшите или уберите "
               "вложения и продолжите"));
        return;
    }
    if (!cutOff)
        countConnectionFailure(*connection, outcome, reason);

    if (outcome.result == DeliveryOutcome::UntrustedCertificate && !cutOff) {
        emit entryFinished(entry, EntryResult::AwaitingTrust, reason, entry.attempts + entry.trustAsked);
        // The refused connection was no attempt of its own, but a connection.
        --entry.attempts;
        ++entry.trustAsked;
        // Refused while the user was accepting this very certificate: no
        // second question, the letter just goes again.
        if (m_trust.isTrusted(outcome.certificate)) {
            m_pending.append(entry);
            scheduleStep();
            return;
        }
        // New deliveries wait for the answer; those under way go on.
        m_trust.ask({ entry, outcome.certificate, connectionError(*connection, outcome.reason) });
        return;
    }

    if ((outcome.result == DeliveryOutcome::ConnectionFailed
            || outcome.result == DeliveryOutcome::UntrustedCertificate)
        && !cutOff) {
        endWithError(entry, connectionError(*connection, outcome.reason));
        return;
    }

    if (outcome.tooManyConnections && !cutOff && !m_stopRequested && m_pool.size() > 1) {
        // As many as the server still has open for us, one less than before
        // at most, for the rest of the run; a connection already beyond that
        // number was refused for the same crowd and lowers it no further.
        // The letter goes again; the refused connection was no attempt of
        // its own.
        if (m_pool.isWithinSize(*connection))
            m_pool.shrinkTo(std::clamp(m_pool.busyCount(), 1, m_pool.size() - 1));
        emit deliveryStatus(entry, reason);
        --entry.attempts;
        emit entryFinished(entry, EntryResult::FewerConnections,
            tr("Сервер не принимает столько соединений сразу: дальше не больше %1 одновременно, письмо "
               "будет отправлено снова")
                .arg(m_pool.size()),
            entry.attempts + entry.trustAsked);
        m_pending.append(entry);
        scheduleStep();
        return;
    }

    if (outcome.result == DeliveryOutcome::Sent) {
        emit entryFinished(entry, EntryResult::Sent, {}, entry.attempts + entry.trustAsked);
        scheduleStep();
        return;
    }

    if (outcome.result == DeliveryOutcome::Unknown) {
        // The server may have the letter, cut off or not: it is not sent
        // again, by a retry or by a Start after «Отметить неудачные», and
        // loses its mark.
        emit entryFinished(entry, EntryResult::Unknown, reason, entry.attempts + entry.trustAsked);
        if (stillListed(entry))
            m_recipients.setChecked(entry.row, false);
        scheduleStep();
        return;
    }

    QString why = reason;
    if (cutOff) {
        why = m_closeAfterRun ? tr("Отправка прервана: программа закрывается.")
                              : tr("Отправка прервана пользователем.");
    }
    if (outcome.temporary && !cutOff && !m_stopRequested && entry.attempts <= m_engine.retries) {
        // Tried again at the end of the run, the other entries first.
        entry = m_retries.add(entry, m_pace.nowMs());
        entry.retryLimit = m_engine.retries;
        emit entryFinished(entry, EntryResult::RetryLater, why, entry.attempts + entry.trustAsked);
        scheduleStep();
        return;
    }
    emit entryFinished(entry, cutOff ? EntryResult::Interrupted : EntryResult::Failed, why,
        entry.attempts + entry.trustAsked);
    // The entry may have gone from the list while the delivery ran. One
    // that was cut off keeps its mark: it was never refused, and is still
    // to be sent.
    if (!cutOff && stillListed(entry))
        m_recipients.setChecked(entry.row, false);
    scheduleStep();
}

void MailingRun::endWithError(const RunEntry &entry, const QString &error)
{
    if (!m_runError)
        m_runError = error;
    emit entryFinished(entry, EntryResult::ConnectionFailed, error, entry.attempts + entry.trustAsked);
    // The deliveries still under way finish first.
    if (!m_pool.isBusy())
        endRun();
}

void MailingRun::signInFailed(ConnectionPool::Connection *connection, const QString &message)
{
    const RunEntry tried = connection->entry;
    m_pool.release(*connection);
    m_pace.deliveryEnded();
    if (!m_pool.isBusy())
        m_cutOffTimer.stop();
    // Nothing went to the server: the letter was not tried, and goes in a
    // later run once the user has signed in again.
    RunEntry entry = tried;
    --entry.attempts;
    if (!m_runError)
        m_runError = message;
    emit entryFinished(entry, EntryResult::Interrupted, message, entry.attempts + entry.trustAsked);
    // No new letter starts; the deliveries still under way finish first.
    scheduleStep();
}

bool MailingRun::loginRenewed(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome)
{
    if (!isLoginRefusal(outcome) || !m_loginRefused || !m_loginRefused(connection->password))
        return false;
    const RunEntry &entry = connection->entry;
    m_report.loginRenewed(entry, PasswordMask::apply(outcome.reason, connection->password));
    // The letter goes again at once, ahead of the others.
    m_pending.prepend(entry);
    scheduleStep();
    return true;
}

void MailingRun::loginRefused(RunEntry entry, const QString &reason)
{
    // Every letter would be refused the same, and a server that sees one
    // refused login after another takes it for password guessing and locks
    // the mailbox: the run stops at the first refusal. The letter did not go
    // out; it keeps its mark and goes once the password is fixed. The other
    // connections under way finish (each signs in once at most): a letter
    // past its sign-in is not cut off.
    m_summary.loginRefused = true;
    stopBeforeNextLetter(entry, reason,
        tr("Сервер не принял логин или пароль — рассылка остановлена; исправьте пароль и продолжите"));
}

void MailingRun::stopBeforeNextLetter(RunEntry entry, const QString &reason, const QString &runError)
{
    if (!m_runError)
        m_runError = runError;
    emit entryFinished(entry, EntryResult::Interrupted, reason, entry.attempts + entry.trustAsked);
    scheduleStep();
}

void MailingRun::countConnectionFailure(
    const ConnectionPool::Connection &connection, const DeliveryOutcome &outcome, const QString &reason)
{
    if (!isUnanswered(outcome)) {
        // The server answered. A certificate question or a crowd turned away
        // says nothing either way.
        if (outcome.result != DeliveryOutcome::UntrustedCertificate && !outcome.tooManyConnections)
            m_failedConnections = 0;
        return;
    }
    if (++m_failedConnections < failedConnectionsBeforeAsking || m_askingToGoOn || m_stopRequested
        || m_runError)
        return;
    // No new delivery starts from now on; the question comes from the event
    // loop, after this delivery's end is told. An error that ends the run
    // meanwhile (a connection that could not be made) asks nothing.
    m_askingToGoOn = true;
    const QString question
        = tr("Три попытки подряд не удалось связаться с SMTP-сервером %1 (порт %2): %3\n\n"
             "Продолжить рассылку? «Нет» остановит её: адреса, на которые письмо не ушло, останутся "
             "отмеченными, и рассылку можно будет продолжить позже.")
              .arg(connection.host)
              .arg(connection.port)
              .arg(reason);
    QPointer<MailingRun> self(this);
    const int generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [self, generation, question] {
            if (self && self->m_generation == generation)
                self->askWhetherToGoOn(question);
        },
        Qt::QueuedConnection);
}

void MailingRun::askWhetherToGoOn(const QString &question)
{
    if (!m_active || !m_askingToGoOn)
        return;
    if (m_stopRequested || m_runError) {
        m_askingToGoOn = false;
        return;
    }
    QPointer<MailingRun> self(this);
    const int generation = m_generation;
    m_prompter.openYesNo(tr("Нет связи с сервером"), question, [self, generation](bool yes) {
        if (!self || self->m_generation != generation || !self->m_active || !self->m_askingToGoOn)
            return;
        self->m_askingToGoOn = false;
        if (yes) {
            self->m_failedConnections = 0;
            self->scheduleStep();
            return;
        }
        self->m_report.note(
            tr("Рассылка остановлена: сервер не отвечает. Адреса, на которые письмо не ушло, "
               "остались отмеченными; продолжите рассылку, когда сервер снова будет доступен."));
        self->requestStop();
    });
}

void MailingRun::countResult(const RunEntry &entry, EntryResult result)
{
    switch (result) {
    case EntryResult::Sent:
        ++m_summary.sent;
        break;
    case EntryResult::Unknown:
        ++m_summary.unknown;
        break;
    case EntryResult::Failed:
    case EntryResult::ConnectionFailed:
    case EntryResult::Interrupted:
        // An invalid address would fail again: it is for the user to fix.
        m_runFailures.append(qMakePair(entry.row, entry.text));
        break;
    case EntryResult::Repeated:
        ++m_summary.repeated;
        break;
    case EntryResult::Skipped:
    case EntryResult::RetryLater:
    case EntryResult::AwaitingTrust:
    case EntryResult::FewerConnections:
        break;
    }
    if (isFinal(result) && entry.attempts + entry.trustAsked > 0 && result != EntryResult::Unknown)
        ++m_summary.deliveries;
    // The progress bar counts the entries of the run whose turn is over,
    // whatever the number of connections; the unknown ones an interrupted
    // run left (no place in this run) were counted before it.
    if (isFinal(result) && entry.place > 0)
        emit progressPositionChanged(m_progressBefore + ++m_entriesDone);
}

void MailingRun::certificateAccepted(
    const QString &host, const QList<CertificateTrustDialogue::Question> &again)
{
    m_report.certificateAccepted(host);
    for (const CertificateTrustDialogue::Question &question : again)
        m_pending.append(question.entry);
    step();
}

void MailingRun::certificateDeclined(const CertificateTrustDialogue::Question &question,
    const QList<CertificateTrustDialogue::Question> &unasked)
{
    // The user has just read why: the run ends with one plain line and no
    // box explaining the certificate again (an empty run error shows none).
    const RunEntry &entry = question.entry;
    for (const CertificateTrustDialogue::Question &other : unasked)
        m_pending.append(other.entry);
    if (!m_runError)
        m_runError = QString();
    emit entryFinished(entry, EntryResult::ConnectionFailed,
        tr("Сертификат не принят — письма не отправлены."), entry.attempts + entry.trustAsked);
    step();
}

void MailingRun::endRun()
{
    m_cutOffTimer.stop();
    m_pace.cancelWait();

    // Entries the run did not finish: those whose turn had come, those
    // waiting for a retry or an answer, and the unvisited rest.
    QList<RunEntry> unfinished = std::exchange(m_pending, {});
    for (const CertificateTrustDialogue::Question &question : m_trust.takeAll())
        unfinished.append(question.entry);
    unfinished += m_retries.takeAll();
    while (m_queueNext < m_queue.size()) {
        const RunEntry &entry = m_queue.at(m_queueNext++);
        if (stillListed(entry) && m_recipients.isChecked(entry.row))
            unfinished.append(entry);
    }
    for (const RunEntry &entry : std::as_const(unfinished))
        emit entryFinished(entry, EntryResult::Interrupted, {}, entry.attempts + entry.trustAsked);
    m_failures = std::exchange(m_runFailures, {});

    // A repeated address had its letter through the first entry with it.
    m_summary.notSent = qMax(
        0, m_summary.checked - m_summary.sent - m_summary.repeated - (m_summary.unknown - m_earlierUnknown));
    m_summary.stopped = m_stopRequested;
    m_summary.error = m_runError.value_or(QString());
    m_summary.resultsPath = m_results.isOpen() ? m_results.path() : QString();
    m_results.close();
    // A run with letters left to send stays on offer: its journal is not
    // marked finished, so the next start, --resume or Start goes on with it.
    int left = 0;
    std::optional<InterruptedRun> leftOver;
    if (m_journal.isOpen()) {
        const QString journalPath = m_journal.path();
        m_journal.flush();
        InterruptedRun readBack;
        if (InterruptedRun::read(journalPath, &readBack) && readBack.hasRowsToSend()) {
            left = int(readBack.rowsToSend().size());
            leftOver = readBack;
        } else {
            m_journal.markFinished();
        }
        m_journal.close();
    }
    emit runFinished(m_summary);
    if (leftOver) {
        emit leftToContinue(left);
        if (m_continueAfterStop) {
            leftOver->checkRowsToSend(m_recipients, false);
            m_continuing = leftOver;
            m_resendUnknown = false;
            m_continuingAfterStop = true;
            m_report.note(tr("> Рассылка не закончена: осталось отправить %1. «Пуск» продолжит её — отмечены "
                             "адресаты, которым письмо ещё не отправлялось.")
                              .arg(left));
        }
    }
    emit currentRecipientChanged(0);
    emit progressVisibleChanged(false);
    setActive(false);
    emit finished();

    // Taken first: a new run may begin while the error box is open.
    const std::optional<QString> error = std::exchange(m_runError, std::nullopt);
    const bool closeAfterRun = std::exchange(m_closeAfterRun, false);
    if (error && !error->isEmpty())
        m_prompter.openError(*error);
    if (closeAfterRun)
        emit closeConfirmed();
}

void MailingRun::setActive(bool active)
{
    m_active = active;
    emit sendingActiveChanged(active);
}

QString MailingRun::connectionError(const ConnectionPool::Connection &connection, const QString &reason)
{
    return PasswordMask::apply(tr("Не удалось связаться с SMTP-сервером %1 (порт %2): %3")
                                   .arg(connection.host, QString::number(connection.port), reason),
        connection.password);
}
