// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRun.h"

#include "AddressUtils.h"
#include "CertificateText.h"
#include "CertificateTrustStore.h"
#include "LetterSource.h"
#include "MailSettings.h"
#include "MergeCheck.h"
#include "MergeFields.h"
#include "PasswordMask.h"
#include "Prompter.h"
#include "RecipientList.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a confirmed close lets the delivery under way go on.
constexpr int closeCutOffMs = 1000;
constexpr qint64 hourMs = 60 * 60 * 1000;
// No retry waits longer than a day, however many are allowed.
constexpr qint64 longestRetryMs = 24 * hourMs;

} // namespace

MailingRun::MailingRun(const MailSettings &settings, RecipientList &recipients, LetterSource &letter,
    Delivery &delivery, Prompter &prompter, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_recipients(recipients)
    , m_letter(letter)
    , m_delivery(delivery)
    , m_prompter(prompter)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    m_cutOffTimer.setSingleShot(true);
    m_cutOffTimer.setInterval(closeCutOffMs);
    connect(&m_cutOffTimer, &QTimer::timeout, this, [this] {
        if (m_delivering) {
            m_cutOff = true;
            m_delivery.cancel();
        }
    });

    // The SMTP client's lines stand in the report between the run's own.
    connect(&m_delivery, &Delivery::statusLine, this,
        [this](const QString &line) { emit reportLine(withoutPassword(line)); });
    connect(&m_delivery, &Delivery::writeBegin, this, [this](qint64 total) {
        emit progressPositionChanged(0);
        emit progressRangeChanged(total);
    });
    connect(&m_delivery, &Delivery::writeProgress, this, &MailingRun::progressPositionChanged);
    connect(&m_delivery, &Delivery::writeEnd, this, [this] { emit progressPositionChanged(0); });
    connect(&m_delivery, &Delivery::finished, this, &MailingRun::deliveryFinished);
}

MailingRun::~MailingRun()
{
    // The delivery may outlive the run: it should not go on for nobody.
    if (m_delivering)
        m_delivery.cancel();
}

void MailingRun::setRunClock(RunClock *clock)
{
    m_runClock = clock ? clock : &m_ownRunClock;
}

void MailingRun::start()
{
    // A second run would reset the state under the delivery in progress.
    if (m_active)
        return;

    m_sentCount = 0;
    if (!validateBeforeSend())
        return;

    beginRun();

    // The letter engine may answer later; the walk begins when it does.
    QPointer<MailingRun> self(this);
    m_letter.requestBody(m_settings.sendAsHtml, [self](const QString &body) {
        if (self)
            self->bodyArrived(body);
    });
}

void MailingRun::requestStop()
{
    m_stopRequested = true;
    // A pause ends at once; the run winds up from the event loop.
    if (m_waiting) {
        endWait();
        scheduleStep();
    }
}

MailingRun::CloseAnswer MailingRun::closeQuery()
{
    if (!m_active)
        return CloseAnswer::Close;
    if (!m_prompter.askYesNo(tr("Подтверждение"), tr("Идёт отсылка писем. Вы точно хотите выйти?")))
        return CloseAnswer::StayOpen;

    // The walk stops after the entry under way and ends with its summary;
    // a delivery that hangs on is cut off so that the program can end.
    requestStop();
    m_closeAfterRun = true;
    if (m_delivering)
        m_cutOffTimer.start();
    return CloseAnswer::CloseAfterRun;
}

void MailingRun::markFailed()
{
    for (int row = 0; row < m_recipients.count(); ++row)
        m_recipients.setChecked(row, m_failures.contains(qMakePair(row, m_recipients.entry(row))));
}

bool MailingRun::validateBeforeSend()
{
    bool valid = true;
    const auto fail = [&](const QString &message) {
        m_prompter.showMessage(message);
        valid = false;
    };

    if (m_recipients.count() == 0)
        fail(tr("Сперва в настроках укажите получателей письма!"));
    if (m_recipients.checkedCount() == 0)
        fail(tr("Сперва в настройках пометьте получателей письма!"));
    const QString &author = m_settings.senderAddress;
    if (!author.contains(u'@'))
        fail(tr("Сперва в настройках укажите Ваш почтовый адрес!"));
    if (!SpecUtils::IsValidEmail(author))
        fail(tr("Вы неправильно указали Ваш почтовый адрес!"));

    if (m_settings.useAuthentication) {
        if (m_settings.login.isEmpty())
            fail(tr("Вы не ввели логин!"));
        const QString &password = m_settings.password;
        if (password.isEmpty()) {
            fail(tr("Вы не ввели пароль!"));
            return false;
        }
        const QString &again = m_settings.passwordAgain;
        if (again.isEmpty())
            fail(tr("Повторите пароль!"));
        if (password != again)
            fail(tr("Вы неправильно ввели пароль!"));
    }
    return valid;
}

void MailingRun::beginRun()
{
    setActive(true);
    emit progressVisibleChanged(true);
    emit reportCleared();
    m_stopRequested = false;
    m_cutOff = false;
    m_runError.reset();
    m_positions = m_recipients.count();
    m_nextIndex = 0;
    m_body.clear();
    m_bodyTemplate = {};
    m_retries.clear();
    m_pendingJob.reset();
    m_waiting = false;
    m_prompting = false;
    m_lastDeliveryEnd.reset();
    m_deliveryStarts.clear();
    m_runFailures.clear();
    m_lastResultsPath.clear();
}

void MailingRun::bodyArrived(const QString &body)
{
    if (!m_active)
        return;
    m_body = body.isEmpty() ? u" "_s : body;
    if (!prepareTemplates()) {
        // Nothing was sent: the run ends before its first entry.
        emit reportLine(*m_runError);
        endRun();
        return;
    }
    openResults();
    scheduleStep();
}

bool MailingRun::prepareTemplates()
{
    QString error;
    m_bodyTemplate = LetterTemplate::parse(
        m_body, m_settings.sendAsHtml ? LetterTemplate::Kind::Html : LetterTemplate::Kind::PlainText, &error);
    const LetterTemplate subject = LetterTemplate::parse(
        m_settings.subject, LetterTemplate::Kind::Subject, error.isEmpty() ? &error : nullptr);
    const LetterTemplate unsubscribe = LetterTemplate::parse(
        m_settings.unsubscribe, LetterTemplate::Kind::Subject, error.isEmpty() ? &error : nullptr);
    if (!error.isEmpty()) {
        m_runError = error;
        return false;
    }

    QList<MergeFields> fields;
    for (int row = 0; row < m_positions; ++row) {
        if (m_recipients.isChecked(row))
            fields.append(MergeFields::forEntry(m_recipients.entry(row), m_recipients.fields(row)));
    }
    const MergeCheck check = MergeCheck::check({ subject, m_bodyTemplate, unsubscribe }, fields);
    if (!check.ok()) {
        m_runError = check.message();
        return false;
    }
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
    if (!m_active || m_delivering || m_waiting || m_prompting)
        return;
    for (;;) {
        if (m_stopRequested)
            break;
        const std::optional<Job> job = nextJob();
        if (!job)
            break;
        WaitKind kind = WaitKind::Pause;
        const qint64 due = dueTime(*job, &kind);
        if (due > m_runClock->nowMs()) {
            startWait(*job, due, kind);
            return;
        }
        switch (visitEntry(*job)) {
        case Visit::Delivering:
            return;
        case Visit::Passed:
            scheduleStep();
            return;
        case Visit::Failed:
            endRun();
            return;
        }
    }
    endRun();
}

std::optional<MailingRun::Job> MailingRun::nextJob()
{
    if (m_pendingJob)
        return std::exchange(m_pendingJob, std::nullopt);

    // The first pass over the list, in list order.
    while (m_nextIndex < m_positions && m_nextIndex < m_recipients.count()) {
        const int index = m_nextIndex++;
        if (m_recipients.isChecked(index))
            return Job { index, m_recipients.entry(index) };
    }
    // Entries removed during the run: there is nothing left to visit there.
    m_nextIndex = m_positions;

    // Then the retries, the one due first first; an entry that left the list
    // meanwhile is not tried again.
    while (!m_retries.isEmpty()) {
        const auto first = std::min_element(
            m_retries.cbegin(), m_retries.cend(), [](const Job &a, const Job &b) { return a.due < b.due; });
        const Job job = *first;
        m_retries.erase(first);
        if (job.row < m_recipients.count() && m_recipients.entry(job.row) == job.entry)
            return job;
    }
    return std::nullopt;
}

qint64 MailingRun::dueTime(const Job &job, WaitKind *kind)
{
    // An address that cannot be sent to takes no turn.
    if (!SpecUtils::IsValidEmail(SpecUtils::RecipientAddress(job.entry)))
        return 0;

    const qint64 now = m_runClock->nowMs();
    qint64 due = job.due;
    *kind = WaitKind::Retry;
    if (m_lastDeliveryEnd && m_settings.pauseSeconds > 0) {
        const qint64 afterPause = *m_lastDeliveryEnd + qint64(m_settings.pauseSeconds) * 1000;
        if (afterPause > due) {
            due = afterPause;
            *kind = WaitKind::Pause;
        }
    }
    // The rolling hour: the starts of the last hour are what counts.
    m_deliveryStarts.erase(std::remove_if(m_deliveryStarts.begin(), m_deliveryStarts.end(),
                               [now](qint64 start) { return start <= now - hourMs; }),
        m_deliveryStarts.end());
    const int perHour = m_settings.perHour;
    if (perHour > 0 && m_deliveryStarts.size() >= perHour) {
        const qint64 freed = m_deliveryStarts.at(m_deliveryStarts.size() - perHour) + hourMs;
        if (freed > due) {
            due = freed;
            *kind = WaitKind::PerHour;
        }
    }
    return due;
}

void MailingRun::startWait(const Job &job, qint64 deadline, WaitKind kind)
{
    m_pendingJob = job;
    m_waiting = true;
    m_waitDeadline = deadline;
    m_waitKind = kind;
    if (kind == WaitKind::PerHour) {
        emit reportLine(tr("> [%1] Достигнут лимит писем в час (%2): следующее письмо через %3")
                            .arg(now())
                            .arg(m_settings.perHour)
                            .arg(clockText(deadline - m_runClock->nowMs())));
    }
    waitTick(++m_waitGeneration);
}

void MailingRun::waitTick(int generation)
{
    // A tick of a wait that Stop or the run's end has ended.
    if (!m_waiting || generation != m_waitGeneration)
        return;
    const qint64 left = m_waitDeadline - m_runClock->nowMs();
    if (left <= 0) {
        endWait();
        // The job is still pending: step() takes it, and checks the pace again.
        step();
        return;
    }
    const qint64 seconds = (left + 999) / 1000;
    switch (m_waitKind) {
    case WaitKind::Pause:
        emit statusTextChanged(tr(" Пауза между письмами: осталось %1 с").arg(seconds));
        break;
    case WaitKind::PerHour:
        emit statusTextChanged(tr(" Лимит писем в час: следующее письмо через %1").arg(clockText(left)));
        break;
    case WaitKind::Retry:
        emit statusTextChanged(tr(" Повтор отправки на %1 через %2")
                                   .arg(m_pendingJob ? m_pendingJob->entry : QString(), clockText(left)));
        break;
    }
    // Ticks on whole seconds of what is left, so the countdown reads evenly.
    const int tick = int(left > 1000 ? (left - 1) % 1000 + 1 : left);
    m_runClock->after(tick, this, [this, generation] { waitTick(generation); });
}

void MailingRun::endWait()
{
    m_waiting = false;
    ++m_waitGeneration;
}

MailingRun::Visit MailingRun::visitEntry(Job job)
{
    const int index = job.row;
    const QString &entry = job.entry;
    emit statusTextChanged(tr(" Текущий адресат: %1").arg(entry));
    emit reportLine(tr("> [%1] Отправка на: %2").arg(now(), entry));
    emit currentRecipientChanged(index);
    emit titleChanged(tr("Отсылка %1/%2").arg(index + 1).arg(m_recipients.checkedCount()));

    const QString address = SpecUtils::RecipientAddress(entry);
    if (!SpecUtils::IsValidEmail(address)) {
        // Neither sent nor failed: the entry keeps its mark for a later run.
        const QString reason = tr("Адрес «%1» неправильный — письмо не отправлено; исправьте адрес в списке "
                                  "получателей.")
                                   .arg(address);
        emit reportLine(reason);
        writeResult(job, Result::Skipped, reason);
        return Visit::Passed;
    }

    // The subject and the unsubscribe address are read afresh, like every
    // setting; the check before the run has seen the ones it began with.
    const MergeFields fields = MergeFields::forEntry(entry, m_recipients.fields(index));
    DeliveryRequest request;
    request.subject = LetterTemplate::parse(m_settings.subject, LetterTemplate::Kind::Subject).render(fields);
    request.body = m_bodyTemplate.render(fields);
    request.recipientAddress = address;
    request.recipientName = SpecUtils::RecipientName(entry);
    request.senderAddress = m_settings.senderAddress;
    request.senderName = m_settings.senderName;
    request.html = m_settings.sendAsHtml;
    request.attachments = m_letter.attachmentFiles();
    request.baseFolder = m_letter.baseFolder();
    request.unsubscribe
        = LetterTemplate::parse(m_settings.unsubscribe, LetterTemplate::Kind::Subject).render(fields);
    request.useAuthentication = m_settings.useAuthentication;
    request.login = m_settings.login;
    request.password = m_settings.password;
    request.host = m_settings.smtpHost;
    request.security = m_settings.security;
    request.extraCaFile = m_settings.extraCaFile;

    bool ok = false;
    const QString &portText = m_settings.smtpPort;
    request.port = portText.toInt(&ok);
    if (!ok) {
        m_runError = tr("Номер порта SMTP-сервера «%1» — не целое число. Отсылка остановлена; "
                        "исправьте порт в настройках.")
                         .arg(portText);
        m_pendingJob = job;
        return Visit::Failed;
    }
    const QString &waitText = m_settings.replyWaitMs;
    request.replyWaitMs = waitText.toInt(&ok);
    if (!ok) {
        m_runError = tr("Время ожидания ответа сервера «%1» — не целое число миллисекунд. Отсылка "
                        "остановлена; исправьте его в настройках.")
                         .arg(waitText);
        m_pendingJob = job;
        return Visit::Failed;
    }
    const CertificateTrustStore *store = m_trustStore ? m_trustStore : m_sessionTrust.get();
    if (store)
        request.trustedCertificate = store->pinFor(request.host.trimmed(), request.port);

    ++job.attempts;
    m_currentJob = job;
    m_currentHost = request.host;
    m_currentPort = request.port;
    m_activePassword = request.password;
    m_cutOff = false;
    m_delivering = true;
    m_deliveryStarts.append(m_runClock->nowMs());
    m_delivery.start(request);
    return Visit::Delivering;
}

void MailingRun::deliveryFinished(const DeliveryOutcome &outcome)
{
    // Only the answer to this run's own delivery carries the walk on.
    if (!m_delivering)
        return;
    m_delivering = false;
    m_cutOffTimer.stop();
    m_lastDeliveryEnd = m_runClock->nowMs();
    Job job = m_currentJob;

    if (outcome.result == DeliveryOutcome::UntrustedCertificate && !m_cutOff) {
        emit reportLine(withoutPassword(outcome.reason));
        // The question waits for the event loop: a modal dialog opened right
        // inside this queued call can stall the events posted meanwhile.
        m_prompting = true;
        QTimer::singleShot(10, this, [this, job, outcome] { askTrust(job, outcome); });
        return;
    }

    if ((outcome.result == DeliveryOutcome::ConnectionFailed
            || outcome.result == DeliveryOutcome::UntrustedCertificate)
        && !m_cutOff) {
        m_runError = connectionError(outcome.reason);
        // The report keeps the reason after the error box is gone.
        emit reportLine(*m_runError);
        writeResult(job, Result::Failed, *m_runError);
        endRun();
        return;
    }

    QString outcomeLine;
    if (outcome.result == DeliveryOutcome::Sent) {
        outcomeLine = tr("> [%1] Отправка произведена успешно");
        ++m_sentCount;
        writeResult(job, Result::Sent, {});
    } else {
        QString reason = withoutPassword(outcome.reason);
        if (m_cutOff)
            reason = tr("Отправка прервана: программа закрывается.");
        if (!reason.isEmpty())
            emit reportLine(reason);
        const int retries = m_settings.retries;
        if (outcome.temporary && !m_cutOff && !m_stopRequested && job.attempts <= retries) {
            // Tried again at the end of the run, the other entries first.
            const qint64 pause = retryPauseMs(job.attempts);
            job.due = m_runClock->nowMs() + pause;
            m_retries.append(job);
            emit reportLine(tr("> [%1] Временная ошибка, повтор %2 из %3 через %4")
                                .arg(now())
                                .arg(job.attempts)
                                .arg(retries)
                                .arg(durationText(pause)));
            emit reportLine(u">"_s);
            scheduleStep();
            return;
        }
        outcomeLine = tr("> [%1] Отправка провалена");
        writeResult(job, m_cutOff ? Result::Interrupted : Result::Failed, reason);
        // The entry may have gone from the list while the delivery ran.
        if (job.row < m_recipients.count() && m_recipients.entry(job.row) == job.entry)
            m_recipients.setChecked(job.row, false);
    }
    m_cutOff = false;

    emit reportLine(outcomeLine.arg(now()));
    emit reportLine(u">"_s);
    scheduleStep();
}

void MailingRun::askTrust(const Job &job, const DeliveryOutcome &outcome)
{
    if (!m_active || !m_prompting)
        return;
    if (m_stopRequested) {
        m_prompting = false;
        m_pendingJob = job;
        step();
        return;
    }
    const bool trusted = m_prompter.askTrustCertificate(CertificateText::forPrompt(outcome.certificate));
    m_prompting = false;
    if (!trusted) {
        m_runError = connectionError(outcome.reason);
        emit reportLine(*m_runError);
        writeResult(job, Result::Failed, *m_runError);
        endRun();
        return;
    }

    CertificateTrustStore *store = m_trustStore;
    if (!store) {
        if (!m_sessionTrust)
            m_sessionTrust = std::make_unique<CertificateTrustStore>(QString());
        store = m_sessionTrust.get();
    }
    store->trust(outcome.certificate);
    QString error;
    if (m_trustStore && !m_trustStore->save(&error))
        emit reportLine(
            tr("Принятый сертификат не сохранён: %1 В этот раз отсылка продолжится с ним.").arg(error));
    emit reportLine(
        tr("> [%1] Сертификат сервера %2 принят, отправка повторяется").arg(now(), outcome.certificate.host));

    // The same entry again; the refused connection was no attempt of its own.
    Job again = job;
    --again.attempts;
    m_pendingJob = again;
    step();
}

void MailingRun::openResults()
{
    const QString path = m_resultsPath.isEmpty() ? ResultsFile::defaultPath(m_clock()) : m_resultsPath;
    QString error;
    if (!m_results.open(path, &error)) {
        emit reportLine(tr("Файл результатов не создан: %1").arg(error));
        return;
    }
    m_lastResultsPath = m_results.path();
}

void MailingRun::writeResult(const Job &job, Result result, const QString &reason)
{
    QString outcome;
    switch (result) {
    case Result::Sent:
        outcome = tr("отправлено");
        break;
    case Result::Failed:
        outcome = tr("ошибка");
        break;
    case Result::Skipped:
        outcome = tr("пропущен (неправильный адрес)");
        break;
    case Result::Interrupted:
        outcome = tr("прервано");
        break;
    }
    // An invalid address would fail again: it is for the user to fix.
    if (result == Result::Failed || result == Result::Interrupted)
        m_runFailures.append(qMakePair(job.row, job.entry));
    if (!m_results.isOpen())
        return;
    ResultsFile::Row row;
    row.time = m_clock();
    row.address = SpecUtils::RecipientAddress(job.entry);
    row.name = SpecUtils::RecipientName(job.entry);
    row.outcome = outcome;
    row.attempts = job.attempts;
    row.reason = reason;
    QString error;
    if (!m_results.append(row, &error)) {
        // The run goes on; the file keeps the rows written so far.
        emit reportLine(tr("Файл результатов больше не пишется: %1").arg(error));
        m_results.close();
    }
}

void MailingRun::finishResults()
{
    // Entries the run did not finish: the one whose turn had come, those
    // waiting for a retry and the unvisited rest.
    QList<Job> unfinished;
    if (m_pendingJob)
        unfinished.append(*std::exchange(m_pendingJob, std::nullopt));
    unfinished += std::exchange(m_retries, {});
    for (int row = m_nextIndex; row < m_positions && row < m_recipients.count(); ++row) {
        if (m_recipients.isChecked(row))
            unfinished.append(Job { row, m_recipients.entry(row) });
    }
    m_nextIndex = m_positions;
    for (const Job &job : std::as_const(unfinished))
        writeResult(job, Result::Interrupted, {});
    if (m_results.isOpen())
        m_results.close();
}

void MailingRun::endRun()
{
    m_cutOffTimer.stop();
    endWait();
    m_prompting = false;
    if (m_stopRequested) {
        emit reportLine(tr("> Отсылка писем прервана пользователем"));
        emit reportLine(u">"_s);
    }
    const bool resultsWritten = m_results.isOpen();
    finishResults();
    m_failures = std::exchange(m_runFailures, {});
    emit reportLine(
        tr("> [%1] Успешно отправлено: %2/%3").arg(now()).arg(m_sentCount).arg(m_recipients.checkedCount()));
    if (resultsWritten)
        emit reportLine(tr("> Результаты: %1").arg(m_lastResultsPath));
    emit statusTextChanged(tr(" Готово"));
    emit currentRecipientChanged(0);
    emit progressVisibleChanged(false);
    m_body.clear();
    m_bodyTemplate = {};
    m_activePassword.clear();
    setActive(false);
    emit finished();

    // Taken first: a new run may begin while the error box is open.
    const std::optional<QString> error = std::exchange(m_runError, std::nullopt);
    const bool closeAfterRun = std::exchange(m_closeAfterRun, false);
    if (error)
        m_prompter.showError(*error);
    if (closeAfterRun)
        emit closeConfirmed();
}

QString MailingRun::timestamp(const QDateTime &moment)
{
    // The C locale: fixed digits and no names, so the pattern alone decides.
    return QLocale::c().toString(moment, u"dd.MM.yyyy HH:mm:ss"_s);
}

void MailingRun::setActive(bool active)
{
    m_active = active;
    emit sendingActiveChanged(active);
}

QString MailingRun::now() const
{
    return timestamp(m_clock());
}

QString MailingRun::withoutPassword(const QString &text) const
{
    return PasswordMask::apply(text, m_activePassword);
}

QString MailingRun::connectionError(const QString &reason) const
{
    return withoutPassword(tr("Не удалось связаться с SMTP-сервером %1 (порт %2): %3")
                               .arg(m_currentHost, QString::number(m_currentPort), reason));
}

qint64 MailingRun::retryPauseMs(int attempts) const
{
    qint64 pause = qint64(m_retryPauseSeconds) * 1000;
    for (int i = 1; i < attempts && pause < longestRetryMs; ++i)
        pause *= 4;
    return std::min(pause, longestRetryMs);
}

QString MailingRun::durationText(qint64 ms)
{
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return tr("%1 с").arg(seconds);
    if (seconds % 60 == 0)
        return tr("%1 мин").arg(seconds / 60);
    return tr("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}

QString MailingRun::clockText(qint64 ms)
{
    // Minutes and seconds up to a whole hour, the longest the hourly limit waits.
    const qint64 seconds = (ms + 999) / 1000;
    const auto twoDigits = [](qint64 value) { return u"%1"_s.arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds <= 3600)
        return twoDigits(seconds / 60) + u':' + twoDigits(seconds % 60);
    return u"%1:%2:%3"_s.arg(seconds / 3600).arg(twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
}
