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
#include "SmtpDelivery.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a confirmed close lets the delivery under way go on.
constexpr int closeCutOffMs = 1000;
// The most deliveries a run keeps in flight at once.
constexpr int maxConnections = 32;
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
        for (int i = 0; i < m_slotCount; ++i) {
            Slot &slot = *m_slots[i];
            if (slot.delivering) {
                slot.cutOff = true;
                slot.delivery->cancel();
            }
        }
    });

    addSlot(m_delivery);
    // The progress bar follows the first connection's write.
    connect(&m_delivery, &Delivery::writeBegin, this, [this](qint64 total) {
        emit progressPositionChanged(0);
        emit progressRangeChanged(total);
    });
    connect(&m_delivery, &Delivery::writeProgress, this, &MailingRun::progressPositionChanged);
    connect(&m_delivery, &Delivery::writeEnd, this, [this] { emit progressPositionChanged(0); });
}

MailingRun::~MailingRun()
{
    // A delivery may outlive the run: it should not go on for nobody.
    for (const std::unique_ptr<Slot> &slot : m_slots) {
        if (slot->delivering)
            slot->delivery->cancel();
    }
}

MailingRun::Slot &MailingRun::addSlot(Delivery &delivery)
{
    m_slots.push_back(std::make_unique<Slot>());
    Slot *slot = m_slots.back().get();
    slot->delivery = &delivery;
    // The SMTP client's lines stand in the report between the run's own.
    connect(&delivery, &Delivery::statusLine, this, [this, slot](const QString &line) {
        if (slot->delivering)
            say(*slot, withoutPassword(*slot, line));
    });
    connect(&delivery, &Delivery::finished, this,
        [this, slot](const DeliveryOutcome &outcome) { deliveryFinished(slot, outcome); });
    return *slot;
}

void MailingRun::prepareSlots()
{
    const int wanted = m_deliveryFactory ? std::clamp(m_settings.connections, 1, maxConnections) : 1;
    auto *first = qobject_cast<SmtpDelivery *>(&m_delivery);
    while (int(m_slots.size()) < wanted) {
        std::unique_ptr<Delivery> delivery = m_deliveryFactory();
        if (!delivery)
            break;
        auto *smtp = qobject_cast<SmtpDelivery *>(delivery.get());
        if (first && smtp)
            smtp->shareWith(*first);
        Slot &slot = addSlot(*delivery);
        slot.owned = std::move(delivery);
    }
    m_slotCount = std::min(wanted, int(m_slots.size()));
    m_connectionLimit = m_slotCount;
    m_blocks = m_slotCount > 1;
    for (const std::unique_ptr<Slot> &slot : m_slots) {
        slot->cutOff = false;
        slot->lines.clear();
    }
}

MailingRun::Slot *MailingRun::freeSlot() const
{
    for (int i = 0; i < m_connectionLimit; ++i) {
        if (!m_slots[i]->delivering)
            return m_slots[i].get();
    }
    return nullptr;
}

int MailingRun::deliveriesInFlight() const
{
    int count = 0;
    for (const std::unique_ptr<Slot> &slot : m_slots)
        count += slot->delivering ? 1 : 0;
    return count;
}

void MailingRun::say(Slot &slot, const QString &line)
{
    if (m_blocks)
        slot.lines.append(line);
    else
        emit reportLine(line);
}

void MailingRun::flushLines(Slot &slot)
{
    for (const QString &line : std::exchange(slot.lines, {}))
        emit reportLine(line);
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
    m_unknownCount = 0;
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
    // With several connections nobody waits for all of them to finish: the
    // deliveries under way are cut off. One is let finish, as it always was.
    if (m_active && m_blocks) {
        for (int i = 0; i < m_slotCount; ++i) {
            Slot &slot = *m_slots[i];
            if (slot.delivering && !slot.cutOff) {
                slot.cutOff = true;
                slot.delivery->cancel();
            }
        }
    }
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
    if (deliveriesInFlight() > 0)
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
    if (!AddressUtils::isValidEmail(author))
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
    m_runError.reset();
    m_positions = m_recipients.count();
    m_nextIndex = 0;
    m_body.clear();
    m_bodyTemplate = {};
    m_retries.clear();
    m_pendingJobs.clear();
    m_trustQuestions.clear();
    m_waiting = false;
    m_prompting = false;
    m_lastDeliveryEnd.reset();
    m_lastDeliveryStart.reset();
    m_deliveryStarts.clear();
    m_runFailures.clear();
    m_lastResultsPath.clear();
    m_attachmentWatch.begin(m_letter.attachmentFiles());
    prepareSlots();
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
    if (!m_active || m_waiting || m_prompting)
        return;
    for (;;) {
        // Stop or an error: no new deliveries; the run ends with the last
        // one under way.
        if (m_stopRequested || m_runError)
            break;
        Slot *slot = freeSlot();
        if (!slot)
            return;
        const std::optional<Job> job = nextJob();
        if (!job)
            break;
        WaitKind kind = WaitKind::Pause;
        const qint64 due = dueTime(*job, &kind);
        if (due > m_runClock->nowMs()) {
            startWait(*job, due, kind);
            return;
        }
        switch (visitEntry(*job, *slot)) {
        case Visit::Delivering:
            // On to the next free connection, if there is one.
            continue;
        case Visit::Passed:
            scheduleStep();
            return;
        case Visit::Failed:
            break;
        }
        break;
    }
    if (deliveriesInFlight() == 0)
        endRun();
}

std::optional<MailingRun::Job> MailingRun::nextJob()
{
    if (!m_pendingJobs.isEmpty())
        return m_pendingJobs.takeFirst();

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
    if (!AddressUtils::isValidEmail(AddressUtils::recipientAddress(job.entry)))
        return 0;

    const qint64 now = m_runClock->nowMs();
    qint64 due = job.due;
    *kind = WaitKind::Retry;
    // One connection pauses between one letter's end and the next start;
    // several space their starts by the pause.
    const std::optional<qint64> &paceFrom = m_slotCount > 1 ? m_lastDeliveryStart : m_lastDeliveryEnd;
    if (paceFrom && m_settings.pauseSeconds > 0) {
        const qint64 afterPause = *paceFrom + qint64(m_settings.pauseSeconds) * 1000;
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
    m_pendingJobs.prepend(job);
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
        emit statusTextChanged(
            tr(" Повтор отправки на %1 через %2")
                .arg(m_pendingJobs.isEmpty() ? QString() : m_pendingJobs.first().entry, clockText(left)));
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

MailingRun::Visit MailingRun::visitEntry(Job job, Slot &slot)
{
    const int index = job.row;
    const QString &entry = job.entry;
    emit statusTextChanged(tr(" Текущий адресат: %1").arg(entry));
    const QString sendingLine = tr("> [%1] Отправка на: %2").arg(now(), entry);
    emit currentRecipientChanged(index);
    emit titleChanged(tr("Отсылка %1/%2").arg(index + 1).arg(m_recipients.checkedCount()));

    const QString address = AddressUtils::recipientAddress(entry);
    if (!AddressUtils::isValidEmail(address)) {
        emit reportLine(sendingLine);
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
    request.recipientName = AddressUtils::recipientName(entry);
    request.senderAddress = m_settings.senderAddress;
    request.senderName = m_settings.senderName;
    request.html = m_settings.sendAsHtml;
    request.attachments = m_letter.attachmentFiles();
    for (const QString &file : m_attachmentWatch.newlyChanged(request.attachments)) {
        emit reportLine(tr("> Вложение «%1» заменено другим файлом во время рассылки: следующие письма "
                           "уходят с ним таким, каков он сейчас.")
                            .arg(file));
    }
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
    const auto refuse = [&](const QString &error) {
        emit reportLine(sendingLine);
        m_runError = error;
        m_pendingJobs.prepend(job);
        return Visit::Failed;
    };
    const QString &portText = m_settings.smtpPort;
    request.port = portText.toInt(&ok);
    if (!ok) {
        return refuse(tr("Номер порта SMTP-сервера «%1» — не целое число. Отсылка остановлена; "
                         "исправьте порт в настройках.")
                          .arg(portText));
    }
    const QString &waitText = m_settings.replyWaitMs;
    request.replyWaitMs = waitText.toInt(&ok);
    if (!ok) {
        return refuse(tr("Время ожидания ответа сервера «%1» — не целое число миллисекунд. Отсылка "
                         "остановлена; исправьте его в настройках.")
                          .arg(waitText));
    }
    const CertificateTrustStore *store = m_trustStore ? m_trustStore : m_sessionTrust.get();
    if (store)
        request.trustedCertificate = store->pinFor(request.host.trimmed(), request.port);

    ++job.attempts;
    slot.job = job;
    slot.host = request.host;
    slot.port = request.port;
    slot.password = request.password;
    slot.cutOff = false;
    slot.delivering = true;
    slot.lines.clear();
    say(slot, sendingLine);
    const qint64 startTime = m_runClock->nowMs();
    m_lastDeliveryStart = startTime;
    m_deliveryStarts.append(startTime);
    slot.delivery->start(request);
    return Visit::Delivering;
}

void MailingRun::deliveryFinished(Slot *slot, const DeliveryOutcome &outcome)
{
    // Only the answer to this run's own delivery carries the walk on.
    if (!slot->delivering)
        return;
    slot->delivering = false;
    if (deliveriesInFlight() == 0)
        m_cutOffTimer.stop();
    m_lastDeliveryEnd = m_runClock->nowMs();
    Job job = slot->job;
    const bool cutOff = std::exchange(slot->cutOff, false);

    if (outcome.result == DeliveryOutcome::UntrustedCertificate && !cutOff) {
        say(*slot, withoutPassword(*slot, outcome.reason));
        flushLines(*slot);
        // Refused while the user was accepting this very certificate: no
        // second question, the letter just goes again.
        const CertificateTrustStore *store = m_trustStore ? m_trustStore : m_sessionTrust.get();
        const CertificateDetails &certificate = outcome.certificate;
        if (store && !certificate.pin.isEmpty()
            && store->pinFor(certificate.host, certificate.port) == certificate.pin) {
            --job.attempts;
            m_pendingJobs.append(job);
            scheduleStep();
            return;
        }
        // The user is asked once the event loop is back: a modal dialog
        // opened right inside this queued call can stall the events posted
        // meanwhile. New deliveries wait for the answer; those under way go on.
        m_trustQuestions.append({ job, outcome, slot->host, slot->port, slot->password });
        if (!m_prompting) {
            m_prompting = true;
            QTimer::singleShot(10, this, &MailingRun::askTrust);
        }
        return;
    }

    if ((outcome.result == DeliveryOutcome::ConnectionFailed
            || outcome.result == DeliveryOutcome::UntrustedCertificate)
        && !cutOff) {
        const QString error = connectionError(*slot, outcome.reason);
        if (!m_runError)
            m_runError = error;
        // The report keeps the reason after the error box is gone.
        say(*slot, error);
        flushLines(*slot);
        writeResult(job, Result::Failed, error);
        // The deliveries still under way finish first.
        if (deliveriesInFlight() == 0)
            endRun();
        return;
    }

    if (outcome.tooManyConnections && !cutOff && !m_stopRequested && m_connectionLimit > 1) {
        say(*slot, withoutPassword(*slot, outcome.reason));
        lowerConnectionLimit(*slot);
        // The letter goes again on one of the connections left; the refused
        // connection was no attempt of its own.
        --job.attempts;
        m_pendingJobs.append(job);
        say(*slot, u">"_s);
        flushLines(*slot);
        scheduleStep();
        return;
    }

    if (outcome.result == DeliveryOutcome::Unknown) {
        // The server may have the letter: it is not sent again, by a retry
        // or by a Start after "Отметить неудачные", and loses its mark.
        ++m_unknownCount;
        const QString reason = withoutPassword(*slot, outcome.reason);
        say(*slot, reason);
        writeResult(job, Result::Unknown, reason);
        if (job.row < m_recipients.count() && m_recipients.entry(job.row) == job.entry)
            m_recipients.setChecked(job.row, false);
        say(*slot, tr("> [%1] Результат: неизвестно (сервер мог принять письмо)").arg(now()));
        say(*slot, u">"_s);
        flushLines(*slot);
        scheduleStep();
        return;
    }

    QString outcomeLine;
    if (outcome.result == DeliveryOutcome::Sent) {
        outcomeLine = tr("> [%1] Отправка произведена успешно");
        ++m_sentCount;
        writeResult(job, Result::Sent, {});
    } else {
        QString reason = withoutPassword(*slot, outcome.reason);
        if (cutOff) {
            reason = m_closeAfterRun ? tr("Отправка прервана: программа закрывается.")
                                     : tr("Отправка прервана пользователем.");
        }
        if (!reason.isEmpty())
            say(*slot, reason);
        const int retries = m_settings.retries;
        if (outcome.temporary && !cutOff && !m_stopRequested && job.attempts <= retries) {
            // Tried again at the end of the run, the other entries first.
            const qint64 pause = retryPauseMs(job.attempts);
            job.due = m_runClock->nowMs() + pause;
            m_retries.append(job);
            say(*slot,
                tr("> [%1] Временная ошибка, повтор %2 из %3 через %4")
                    .arg(now())
                    .arg(job.attempts)
                    .arg(retries)
                    .arg(durationText(pause)));
            say(*slot, u">"_s);
            flushLines(*slot);
            scheduleStep();
            return;
        }
        outcomeLine = tr("> [%1] Отправка провалена");
        writeResult(job, cutOff ? Result::Interrupted : Result::Failed, reason);
        // The entry may have gone from the list while the delivery ran. One
        // that Stop cut off keeps its mark: it was never refused.
        const bool stopped = cutOff && !m_closeAfterRun && m_slotCount > 1;
        if (!stopped && job.row < m_recipients.count() && m_recipients.entry(job.row) == job.entry)
            m_recipients.setChecked(job.row, false);
    }

    say(*slot, outcomeLine.arg(now()));
    say(*slot, u">"_s);
    flushLines(*slot);
    scheduleStep();
}

bool MailingRun::lowerConnectionLimit(Slot &slot)
{
    if (m_connectionLimit <= 1)
        return false;
    // As many as the server still has open for us, one less than before at most.
    m_connectionLimit = std::clamp(deliveriesInFlight(), 1, m_connectionLimit - 1);
    say(slot,
        tr("> [%1] Сервер не принимает столько соединений сразу: дальше не больше %2 одновременно, "
           "письмо будет отправлено снова")
            .arg(now())
            .arg(m_connectionLimit));
    return true;
}

void MailingRun::askTrust()
{
    if (!m_active || !m_prompting)
        return;
    if (m_trustQuestions.isEmpty() || m_stopRequested) {
        // The questions are not asked: their entries end as cut off.
        m_prompting = false;
        for (const TrustQuestion &question : std::exchange(m_trustQuestions, {}))
            m_pendingJobs.append(question.job);
        step();
        return;
    }
    const TrustQuestion question = m_trustQuestions.takeFirst();
    const Job &job = question.job;
    const DeliveryOutcome &outcome = question.outcome;
    const bool trusted = m_prompter.askTrustCertificate(CertificateText::forPrompt(outcome.certificate));
    if (!trusted) {
        m_prompting = false;
        // Reported as the delivery would have: its server and password.
        Slot asked;
        asked.host = question.host;
        asked.port = question.port;
        asked.password = question.password;
        const QString error = connectionError(asked, outcome.reason);
        if (!m_runError)
            m_runError = error;
        emit reportLine(error);
        writeResult(job, Result::Failed, error);
        for (const TrustQuestion &question : std::exchange(m_trustQuestions, {}))
            m_pendingJobs.append(question.job);
        step();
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
    m_pendingJobs.append(again);
    // Other deliveries refused for the certificate just accepted go again
    // without a question of their own.
    for (auto it = m_trustQuestions.begin(); it != m_trustQuestions.end();) {
        const CertificateDetails &other = it->outcome.certificate;
        if (store->pinFor(other.host, other.port) == other.pin) {
            Job retry = it->job;
            --retry.attempts;
            m_pendingJobs.append(retry);
            it = m_trustQuestions.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_trustQuestions.isEmpty()) {
        QTimer::singleShot(10, this, &MailingRun::askTrust);
        return;
    }
    m_prompting = false;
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
    case Result::Unknown:
        outcome = tr("неизвестно (сервер мог принять письмо)");
        break;
    }
    // An invalid address would fail again: it is for the user to fix.
    if (result == Result::Failed || result == Result::Interrupted)
        m_runFailures.append(qMakePair(job.row, job.entry));
    if (!m_results.isOpen())
        return;
    ResultsFile::Row row;
    row.time = m_clock();
    row.address = AddressUtils::recipientAddress(job.entry);
    row.name = AddressUtils::recipientName(job.entry);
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
    unfinished += std::exchange(m_pendingJobs, {});
    for (const TrustQuestion &question : std::exchange(m_trustQuestions, {}))
        unfinished.append(question.job);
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
    if (m_unknownCount > 0)
        emit reportLine(tr("> Неизвестно: %1 (сервер мог принять письмо)").arg(m_unknownCount));
    if (resultsWritten)
        emit reportLine(tr("> Результаты: %1").arg(m_lastResultsPath));
    emit statusTextChanged(tr(" Готово"));
    emit currentRecipientChanged(0);
    emit progressVisibleChanged(false);
    m_body.clear();
    m_bodyTemplate = {};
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

QString MailingRun::withoutPassword(const Slot &slot, const QString &text)
{
    return PasswordMask::apply(text, slot.password);
}

QString MailingRun::connectionError(const Slot &slot, const QString &reason)
{
    return withoutPassword(slot,
        tr("Не удалось связаться с SMTP-сервером %1 (порт %2): %3")
            .arg(slot.host, QString::number(slot.port), reason));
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
