// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRun.h"

#include "AddressUtils.h"
#include "DeliveryVerdict.h"
#include "LetterSource.h"
#include "MailSettings.h"
#include "MergeFields.h"
#include "PasswordMask.h"
#include "Prompter.h"
#include "RecipientList.h"
#include "RunIdentity.h"
#include "RunStartCheck.h"

#include <QPointer>

#include <utility>

MailingRun::MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
    Delivery &delivery, Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_recipients(recipients)
    , m_letter(letter)
    , m_prompter(prompter)
    , m_pool(delivery)
    , m_trust(prompter)
    , m_outputs(recipients)
    , m_unreachable(prompter, [this] { return !m_stopRequested && !m_runError; })
    , m_entries(recipients)
    , m_letterCheck(prompter, letter, m_letterFor)
    , m_close(prompter, [this] { return m_active; })
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    connect(&m_close, &CloseDuringRun::cutOff, &m_pool, &ConnectionPool::cutAll);
    connect(&m_close, &CloseDuringRun::closeConfirmed, this, &MailingRun::closeConfirmed);
    connect(&m_close, &CloseDuringRun::stopForClose, this, [this] {
        // A delivery that hangs on is cut off so that the program can end.
        requestStop();
        if (m_pool.isBusy())
            m_close.startCutOff();
    });

    connect(&m_pool, &ConnectionPool::statusLine, this,
        [this](ConnectionPool::Connection *connection, const QString &line) {
            emit deliveryStatus(connection->entry, PasswordMask::apply(line, connection->password));
        });
    connect(&m_pool, &ConnectionPool::letterEnding, this, &MailingRun::letterEnding);
    connect(&m_pool, &ConnectionPool::finished, this, &MailingRun::deliveryFinished);

    connect(&m_pace, &PaceGovernor::waitOver, this, &MailingRun::step);
    connect(&m_pace, &PaceGovernor::countdown, this, [this](WaitKind kind, qint64 left) {
        const RunEntry *next = m_entries.firstWaiting();
        emit countdown(kind, left, next ? next->text : QString());
    });

    connect(&m_trust, &CertificateTrustDialogue::accepted, this, &MailingRun::trustGranted);
    connect(&m_trust, &CertificateTrustDialogue::declined, this, &MailingRun::certificateDeclined);
    connect(&m_trust, &CertificateTrustDialogue::notSaved, this, &MailingRun::certificateNotSaved);

    connect(&m_signIn, &DeliverySignIn::ready, this,
        [this](ConnectionPool::Connection *held, const DeliveryRequest &ready) {
            m_pool.start(*held, held->entry, ready);
        });
    connect(&m_signIn, &DeliverySignIn::notReady, this,
        [this](ConnectionPool::Connection *held, const DeliveryOutcome &outcome) {
            m_pool.release(*held);
            deliveryFinished(held, outcome);
        });
    connect(&m_signIn, &DeliverySignIn::signInFailed, this, &MailingRun::signInFailed);
    connect(&m_letterCheck, &RunLetterCheck::confirmed, this, &MailingRun::letterConfirmed);
    connect(&m_letterCheck, &RunLetterCheck::refused, this, &MailingRun::refuseBeforeSending);
    connect(&m_unreachable, &UnreachableServerQuestion::goOn, this, &MailingRun::scheduleStep);
    connect(&m_unreachable, &UnreachableServerQuestion::stopChosen, this, &MailingRun::stoppedUnanswered);
    connect(&m_unreachable, &UnreachableServerQuestion::stopChosen, this, &MailingRun::requestStop);
    connect(&m_tally, &RunTally::progressRangeChanged, this, &MailingRun::progressRangeChanged);
    connect(&m_tally, &RunTally::progressPositionChanged, this, &MailingRun::progressPositionChanged);

    // The listeners of the run's events. The journal comes first: its
    // records go to the disk in the order things happen to the entries.
    connect(this, &MailingRun::entryStarted, &m_outputs, &MailingOutputs::entryBegins);
    connect(this, &MailingRun::entryFinished, &m_outputs, &MailingOutputs::entryEnds);
    connect(this, &MailingRun::entryFinished, &m_tally, &RunTally::count);

    m_report.follow(*this);
    connect(this, &MailingRun::waiting, &m_report,
        [this](WaitKind kind, qint64 ms) { m_report.waiting(kind, ms, m_engine.perHour); });
    connect(&m_outputs, &MailingOutputs::journalUnavailable, &m_report, &RunReport::journalUnavailable);
    connect(&m_outputs.results(), &ResultsRecorder::problem, &m_report, &RunReport::note);

    connect(&m_report, &RunReport::line, this, &MailingRun::reportLine);
    connect(&m_report, &RunReport::statusText, this, &MailingRun::statusTextChanged);
    connect(&m_report, &RunReport::title, this, &MailingRun::titleChanged);
}

MailingRun::~MailingRun() = default;

void MailingRun::setClock(std::function<QDateTime()> clock)
{
    m_clock = clock;
    m_report.setClock(clock);
    m_outputs.setClock(std::move(clock));
}

void MailingRun::start()
{
    // A second run would reset the state under the delivery in progress.
    if (m_active)
        return;
    if (!validateBeforeSend())
        return;
    const RunIdentity identity = RunIdentity::of(m_engine, m_settings.useOAuth);
    m_outputs.checkContinuation(identity);
    const std::optional<InterruptedRun> &continuing = m_outputs.continuing();
    if (continuing && !continuing->identity().isEmpty()) {
        // The rest of a mailing goes from the same sender, server and login.
        const QString changed = identity.differenceFrom(continuing->identity());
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
        m_entries.putBack(question.entry);
    // A pause ends at once; the run winds up from the event loop.
    m_pace.cancelWait();
    scheduleStep();
}

MailingRun::CloseAnswer MailingRun::closeQuery(bool askUser)
{
    if (!m_active)
        return CloseAnswer::Close;
    return m_close.query(askUser) ? CloseAnswer::Asked : CloseAnswer::CloseAfterRun;
}

void MailingRun::markFailed()
{
    for (int row = 0; row < m_recipients.count(); ++row)
        m_recipients.setChecked(row, m_tally.failures().contains(qMakePair(row, m_recipients.entry(row))));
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
    m_close.reset();
    m_runError.reset();
    m_unreachable.reset();
    m_letterCheck.reset();
    m_signIn.reset();
    m_duplicates.clear();
    m_retries.takeAll();
    m_trust.takeAll();
    m_outputs.close();

    m_entries.fill();
    m_tally.begin(int(m_entries.checked().size()));

    m_attachmentWatch.begin(m_letter.attachmentFiles());
    const int connections = m_pool.prepare(m_engine.connections);
    m_pace.reset(connections > 1);
    m_pace.setPace(m_engine.pauseSeconds, m_engine.perHour, m_engine.perDay);
    m_retries.setFirstPause(m_engine.retryPauseSeconds);
    // What earlier runs sent through this account in the last day counts
    // against the daily limit, as the provider counts it; without a limit
    // the journals are not read.
    if (m_engine.perDay > 0)
        m_pace.addEarlierStarts(
            m_outputs.sentWithinADay(RunIdentity::of(m_engine, m_settings.useOAuth), m_clock()));

    setActive(true);
    const int checked = m_tally.summary().checked;
    emit progressRangeChanged(checked);
    emit progressPositionChanged(0);
    emit progressVisibleChanged(true);
    emit reportCleared();
    emit runStarted(checked, connections);
}

void MailingRun::bodyArrived(const QString &body)
{
    if (!m_active)
        return;
    QList<MergeFields> recipients;
    QList<int> rows;
    recipients.reserve(m_entries.checked().size());
    rows.reserve(m_entries.checked().size());
    for (const RunEntry &entry : m_entries.checked()) {
        recipients.append(MergeFields::forEntry(entry.text, m_recipients.fields(entry.row)));
        rows.append(entry.row);
    }
    const std::optional<InterruptedRun> &continuing = m_outputs.continuing();
    m_letterCheck.check(body, m_engine, recipients, rows,
        continuing ? std::optional<QByteArray>(continuing->letterDigest()) : std::nullopt,
        continuing ? continuing->sentFiles() : QMap<int, QList<InterruptedRun::SentFile>>());
}

void MailingRun::refuseBeforeSending(const QString &error, bool letterChanged)
{
    // The next Start is a run of its own; the interrupted one stays on offer.
    if (letterChanged)
        m_outputs.dropContinuation();
    // Nothing was sent: the run ends before its first entry.
    m_runError = error;
    m_tally.setRefusedBeforeSending();
    emit runRefused(error);
    endRun();
}

void MailingRun::letterConfirmed()
{
    QString error;
    std::optional<InterruptedRun> continued;
    const auto head = [this] {
        RunJournal::Head head;
        head.started = m_clock();
        head.settings = m_engine.fingerprint();
        head.letter = m_letterFor.hash(m_letter.attachmentFiles(), m_letter.personalAttachments());
        head.list = InterruptedRun::listDigestOf(m_recipients.entries());
        head.identity = RunIdentity::of(m_engine, m_settings.useOAuth);
        for (const RunEntry &entry : m_entries.checked())
            head.rows.append(entry.row);
        return head;
    };
    if (!m_outputs.open(head, &continued, &error)) {
        // Another sender has the mailing: nothing goes out from here.
        refuseBeforeSending(error);
        return;
    }
    if (continued)
        carryOn(*continued);
    m_letterReady = true;
    scheduleStep();
}

void MailingRun::carryOn(const InterruptedRun &interrupted)
{
    // The summary and the progress bar count the whole mailing.
    const int checked = m_tally.summary().checked;
    const int total = m_tally.continueMailing(interrupted.sentCount(), interrupted.total());
    emit mailingContinued(interrupted.started(), m_tally.summary().sentBefore, total, checked);
    m_duplicates.claimEarlier(interrupted);
    if (m_outputs.resendUnknown())
        return;
    emit earlierUnknown(interrupted.unknownText());
    for (const RunEntry &entry : MailingOutputs::unknownInFlight(interrupted)) {
        m_tally.countEarlierUnknown();
        emit entryFinished(entry, EntryResult::Unknown, {}, 1);
    }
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
    if (m_unreachable.isAsking() && !m_stopRequested && !m_runError)
        return;
    for (;;) {
        // Stop or an error: no new deliveries; the run ends with the last
        // one under way.
        if (m_stopRequested || m_runError)
            break;
        ConnectionPool::Connection *connection = m_pool.idle();
        if (!connection)
            return;
        const std::optional<RunEntry> entry = m_entries.next(m_retries);
        if (!entry)
            break;
        // An address that cannot be sent to, that an earlier entry has or
        // that is not to be written to takes no turn of the pace.
        if (const std::optional<RunEntries::PassOver> passed
            = m_entries.passOver(*entry, m_duplicates, m_suppressed)) {
            emit currentRecipientChanged(entry->row);
            emit entryStarted(*entry);
            emit entryFinished(*entry, passed->result, passed->reason, 0);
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

void MailingRun::startWait(const RunEntry &entry, qint64 deadline, WaitKind kind)
{
    m_entries.putFirst(entry);
    // The wait is under way before it is told, so a listener that stops the
    // run on hearing of it ends it as Stop ends any wait.
    const qint64 left = deadline - m_pace.nowMs();
    m_pace.wait(deadline, kind);
    emit waiting(kind, left);
}

void MailingRun::deliver(RunEntry entry, ConnectionPool::Connection &connection)
{
    ++entry.attempts;
    const MergeFields recipient = MergeFields::forEntry(entry.text, m_recipients.fields(entry.row));
    DeliveryRequest request
        = m_letterFor.request(recipient, m_engine, m_letter.attachmentFiles(), m_letter.baseFolder());
    // The recipient's own files, checked again now: one may have gone or
    // changed since the check before the run. Without them, no letter.
    entry.files.clear();
    entry.fileDigests.clear();
    for (const PersonalAttachment &attachment : m_letter.personalAttachments()) {
        const PersonalAttachment::File file = attachment.resolve(recipient);
        entry.files << file.name;
        entry.fileDigests << QString::fromLatin1(
            file.path.isEmpty() ? QByteArray() : PersonalAttachment::digestOf(file.path));
        if (file.problem != PersonalAttachment::Problem::None) {
            emit currentRecipientChanged(entry.row);
            emit entryStarted(entry);
            // No delivery was tried; the walk goes on with the next entry.
            emit entryFinished(entry, EntryResult::Failed, file.reason, 0);
            return;
        }
        request.personalFiles.append({ file.path, file.name });
    }
    request.trustedCertificate = m_trust.pinFor(request.host, request.port);
    for (const QString &file : m_attachmentWatch.newlyChanged(request.attachments))
        emit attachmentReplaced(file);

    emit currentRecipientChanged(entry.row);
    // The journal's record of the start is written here, before anything
    // goes to the server.
    emit entryStarted(entry);
    m_pace.deliveryStarted();
    if (!m_signIn.isSet()) {
        m_pool.start(connection, entry, request);
        return;
    }
    m_pool.reserve(connection, entry, request);
    m_signIn.prepare(&connection, request);
}

void MailingRun::letterEnding(ConnectionPool::Connection *connection)
{
    m_outputs.letterEnding(connection);
    emit entryLetterEnding(connection->entry);
}

void MailingRun::deliveryFinished(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome)
{
    m_pace.deliveryEnded();
    if (!m_pool.isBusy())
        m_close.deliveriesOver();
    RunEntry entry = connection->entry;
    const bool cutOff = std::exchange(connection->cutOff, false);
    const QString reason = PasswordMask::apply(outcome.reason, connection->password);
    const DeliveryVerdict verdict = DeliveryVerdict::of(
        outcome, { cutOff, m_stopRequested, m_pool.size() > 1, entry.attempts, m_engine.retries });

    if (verdict.sign == DeliveryVerdict::Answered)
        m_unreachable.answered();
    else if (verdict.sign == DeliveryVerdict::Unanswered)
        m_unreachable.unanswered(connection->host, connection->port, reason);

    switch (verdict.action) {
    case DeliveryVerdict::LoginRefused:
        if (!renewLogin(connection, outcome))
            loginRefused(entry, reason);
        return;
    case DeliveryVerdict::TooBig:
        // The letters of a run differ by a few merged words at most: if one
        // is too big for the server, so is every other. Nothing went out.
        stopBeforeNextLetter(entry, reason,
            tr("Письмо больше, чем принимает сервер, — рассылка остановлена; уменьшите или уберите "
               "вложения и продолжите"));
        return;
    case DeliveryVerdict::AskTrust:
        emit entryFinished(entry, EntryResult::AwaitingTrust, reason, entry.attempts + entry.trustAsked);
        // The refused connection was no attempt of its own, but a connection.
        --entry.attempts;
        ++entry.trustAsked;
        // Refused while the user was accepting this very certificate: no
        // second question, the letter just goes again.
        if (m_trust.isTrusted(outcome.certificate)) {
            m_entries.putBack(entry);
            scheduleStep();
            return;
        }
        // New deliveries wait for the answer; those under way go on.
        m_trust.ask({ entry, outcome.certificate, connectionError(*connection, outcome.reason) });
        return;
    case DeliveryVerdict::ConnectionFailed:
        endWithError(entry, connectionError(*connection, outcome.reason));
        return;
    case DeliveryVerdict::FewerConnections:
        // The letter goes again; the refused connection was no attempt of
        // its own.
        m_pool.shrinkAfterCrowd(*connection);
        emit deliveryStatus(entry, reason);
        --entry.attempts;
        emit entryFinished(entry, EntryResult::FewerConnections,
            tr("Сервер не принимает столько соединений сразу: дальше не больше %1 одновременно, письмо "
               "будет отправлено снова")
                .arg(m_pool.size()),
            entry.attempts + entry.trustAsked);
        m_entries.putBack(entry);
        break;
    case DeliveryVerdict::Sent:
        emit entryFinished(entry, EntryResult::Sent, {}, entry.attempts + entry.trustAsked);
        break;
    case DeliveryVerdict::Unknown:
        // The server may have the letter, cut off or not: it is not sent
        // again, by a retry or by a Start after «Отметить неудачные», and
        // loses its mark.
        emit entryFinished(entry, EntryResult::Unknown, reason, entry.attempts + entry.trustAsked);
        if (m_entries.stillListed(entry))
            m_recipients.setChecked(entry.row, false);
        break;
    case DeliveryVerdict::RetryLater:
        // Tried again at the end of the run, the other entries first.
        entry = m_retries.add(entry, m_pace.nowMs());
        entry.retryLimit = m_engine.retries;
        emit entryFinished(entry, EntryResult::RetryLater, reason, entry.attempts + entry.trustAsked);
        break;
    case DeliveryVerdict::Failed:
        emit entryFinished(entry, EntryResult::Failed, reason, entry.attempts + entry.trustAsked);
        // The entry may have gone from the list while the delivery ran.
        if (m_entries.stillListed(entry))
            m_recipients.setChecked(entry.row, false);
        break;
    case DeliveryVerdict::Interrupted:
        // It keeps its mark: it was never refused, and is still to be sent.
        emit entryFinished(entry, EntryResult::Interrupted,
            m_close.isClosing() ? tr("Отправка прервана: программа закрывается.")
                                : tr("Отправка прервана пользователем."),
            entry.attempts + entry.trustAsked);
        break;
    }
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
        m_close.deliveriesOver();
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

bool MailingRun::renewLogin(ConnectionPool::Connection *connection, const DeliveryOutcome &outcome)
{
    if (!m_signIn.isWorthRenewing(connection->password))
        return false;
    const RunEntry &entry = connection->entry;
    emit loginRenewed(entry, PasswordMask::apply(outcome.reason, connection->password));
    // The letter goes again at once, ahead of the others.
    m_entries.putFirst(entry);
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
    m_tally.setLoginRefused();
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

void MailingRun::trustGranted(const QString &host, const QList<CertificateTrustDialogue::Question> &again)
{
    emit certificateAccepted(host);
    for (const CertificateTrustDialogue::Question &question : again)
        m_entries.putBack(question.entry);
    step();
}

void MailingRun::certificateDeclined(const CertificateTrustDialogue::Question &question,
    const QList<CertificateTrustDialogue::Question> &unasked)
{
    // The user has just read why: the run ends with one plain line and no
    // box explaining the certificate again (an empty run error shows none).
    const RunEntry &entry = question.entry;
    for (const CertificateTrustDialogue::Question &other : unasked)
        m_entries.putBack(other.entry);
    if (!m_runError)
        m_runError = QString();
    emit entryFinished(entry, EntryResult::ConnectionFailed,
        tr("Сертификат не принят — письма не отправлены."), entry.attempts + entry.trustAsked);
    step();
}

void MailingRun::endRun()
{
    m_close.deliveriesOver();
    m_pace.cancelWait();

    // Entries the run did not finish: those whose turn had come, those
    // waiting for a retry or an answer, and the unvisited rest.
    QList<RunEntry> unfinished = m_entries.takeWaiting();
    for (const CertificateTrustDialogue::Question &question : m_trust.takeAll())
        unfinished.append(question.entry);
    unfinished += m_retries.takeAll();
    unfinished += m_entries.takeUnvisited();
    for (const RunEntry &entry : std::as_const(unfinished))
        emit entryFinished(entry, EntryResult::Interrupted, {}, entry.attempts + entry.trustAsked);

    const QString resultsPath = m_outputs.results().isOpen() ? m_outputs.results().path() : QString();
    const RunSummary &summary = m_tally.finish(m_stopRequested, m_runError.value_or(QString()), resultsPath);
    const std::optional<InterruptedRun> leftOver = m_outputs.finish();
    m_unreachable.reset();
    m_letterCheck.reset();
    emit runFinished(summary);
    if (leftOver) {
        const int left = int(leftOver->rowsToSend().size());
        emit leftToContinue(left);
        if (m_outputs.offerToContinue(*leftOver))
            emit continuationOffered(left);
    }
    emit currentRecipientChanged(0);
    emit progressVisibleChanged(false);
    setActive(false);
    emit finished();

    // Taken first: a new run may begin while the error box is open.
    const std::optional<QString> error = std::exchange(m_runError, std::nullopt);
    const bool closeAfterRun = m_close.takeClosing();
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
