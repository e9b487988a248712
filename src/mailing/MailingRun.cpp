// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRun.h"

#include "AddressUtils.h"
#include "LetterSource.h"
#include "MailSettings.h"
#include "Prompter.h"
#include "RecipientList.h"

#include <QLocale>
#include <QPointer>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a confirmed close lets the delivery under way go on.
constexpr int closeCutOffMs = 1000;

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
}

void MailingRun::bodyArrived(const QString &body)
{
    m_body = body.isEmpty() ? u" "_s : body;
    scheduleStep();
}

void MailingRun::scheduleStep()
{
    // Queued, so that every step starts from the event loop: no recursion
    // however many entries are passed over, and Stop is seen in between.
    QMetaObject::invokeMethod(this, &MailingRun::step, Qt::QueuedConnection);
}

void MailingRun::step()
{
    if (!m_active || m_delivering)
        return;
    for (;;) {
        if (m_stopRequested)
            break;
        const int index = m_nextIndex;
        // Entries removed during the run: there is nothing left to visit.
        if (index >= m_positions || index >= m_recipients.count())
            break;
        ++m_nextIndex;
        if (!m_recipients.isChecked(index))
            continue;
        switch (visitEntry(index)) {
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

MailingRun::Visit MailingRun::visitEntry(int index)
{
    const QString entry = m_recipients.entry(index);
    emit statusTextChanged(tr(" Текущий адресат: %1").arg(entry));
    emit reportLine(tr("> [%1] Отправка на: %2").arg(now(), entry));
    emit currentRecipientChanged(index);
    emit titleChanged(tr("Отсылка %1/%2").arg(index + 1).arg(m_recipients.checkedCount()));

    const QString address = SpecUtils::RecipientAddress(entry);
    if (!SpecUtils::IsValidEmail(address)) {
        // Neither sent nor failed: the entry keeps its mark for a later run.
        emit reportLine(tr("Адрес «%1» неправильный — письмо не отправлено; исправьте адрес в списке "
                           "получателей.")
                            .arg(address));
        return Visit::Passed;
    }

    DeliveryRequest request;
    request.subject = m_settings.subject;
    request.body = m_body;
    request.recipientAddress = address;
    request.recipientName = SpecUtils::RecipientName(entry);
    request.senderAddress = m_settings.senderAddress;
    request.senderName = m_settings.senderName;
    request.html = m_settings.sendAsHtml;
    request.attachments = m_letter.attachmentFiles();
    request.useAuthentication = m_settings.useAuthentication;
    request.login = m_settings.login;
    request.password = m_settings.password;
    request.host = m_settings.smtpHost;

    bool ok = false;
    const QString &portText = m_settings.smtpPort;
    request.port = portText.toInt(&ok);
    if (!ok) {
        m_runError = tr("Номер порта SMTP-сервера «%1» — не целое число. Отсылка остановлена; "
                        "исправьте порт в настройках.")
                         .arg(portText);
        return Visit::Failed;
    }
    const QString &waitText = m_settings.replyWaitMs;
    request.replyWaitMs = waitText.toInt(&ok);
    if (!ok) {
        m_runError = tr("Время ожидания ответа сервера «%1» — не целое число миллисекунд. Отсылка "
                        "остановлена; исправьте его в настройках.")
                         .arg(waitText);
        return Visit::Failed;
    }

    m_currentIndex = index;
    m_currentEntry = entry;
    m_currentHost = request.host;
    m_currentPort = request.port;
    m_activePassword = request.password;
    m_cutOff = false;
    m_delivering = true;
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

    if (outcome.result == DeliveryOutcome::ConnectionFailed && !m_cutOff) {
        m_runError = withoutPassword(tr("Не удалось связаться с SMTP-сервером %1 (порт %2): %3")
                                         .arg(m_currentHost, QString::number(m_currentPort), outcome.reason));
        // The report keeps the reason after the error box is gone.
        emit reportLine(*m_runError);
        m_activePassword.clear();
        endRun();
        return;
    }

    QString outcomeLine;
    if (outcome.result == DeliveryOutcome::Sent) {
        outcomeLine = tr("> [%1] Отправка произведена успешно");
        ++m_sentCount;
    } else {
        QString reason = outcome.reason;
        if (m_cutOff)
            reason = tr("Отправка прервана: программа закрывается.");
        if (!reason.isEmpty())
            emit reportLine(withoutPassword(reason));
        outcomeLine = tr("> [%1] Отправка провалена");
        // The entry may have gone from the list while the delivery ran.
        if (m_currentIndex < m_recipients.count() && m_recipients.entry(m_currentIndex) == m_currentEntry)
            m_recipients.setChecked(m_currentIndex, false);
    }
    m_activePassword.clear();
    m_cutOff = false;

    emit reportLine(outcomeLine.arg(now()));
    emit reportLine(u">"_s);
    scheduleStep();
}

void MailingRun::endRun()
{
    m_cutOffTimer.stop();
    if (m_stopRequested) {
        emit reportLine(tr("> Отсылка писем прервана пользователем"));
        emit reportLine(u">"_s);
    }
    emit reportLine(
        tr("> [%1] Успешно отправлено: %2/%3").arg(now()).arg(m_sentCount).arg(m_recipients.checkedCount()));
    emit statusTextChanged(tr(" Готово"));
    emit currentRecipientChanged(0);
    emit progressVisibleChanged(false);
    m_body.clear();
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

QString MailingRun::withoutPassword(QString text) const
{
    if (!m_activePassword.isEmpty())
        text.replace(m_activePassword, u"********"_s);
    return text;
}
