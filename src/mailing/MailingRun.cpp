// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailingRun.h"

#include "AddressUtils.h"
#include "Prompter.h"
#include "RunHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a confirmed close lets the delivery under way go on.
constexpr int closeCutOffMs = 1000;

} // namespace

MailingRun::MailingRun(RunHost &host, Delivery &delivery, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_delivery(delivery)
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
    connect(&m_delivery, &Delivery::statusLine, this, [this](const QString &line) {
        m_host.appendReportLine(withoutPassword(line));
        m_host.ScrollReportToEnd();
    });
    connect(&m_delivery, &Delivery::writeBegin, this, [this](qint64 total) {
        m_host.setProgressPosition(0);
        m_host.setProgressRange(total);
    });
    connect(&m_delivery, &Delivery::writeProgress, this,
        [this](qint64 written) { m_host.setProgressPosition(written); });
    connect(&m_delivery, &Delivery::writeEnd, this, [this] { m_host.setProgressPosition(0); });
}

void MailingRun::start()
{
    // A second run would reset the state under the delivery in progress.
    if (m_state.SendingActive)
        return;

    m_state.SentCount = 0;
    if (!ValidateBeforeSend())
        return;

    BeginRun();

    QString body = m_host.sendAsHtml() ? m_host.GetBodyHtml() : m_host.GetBodyText();
    if (body.isEmpty())
        body = u" "_s;

    const int positions = m_host.recipientCount();
    for (int index = 0; index < positions; ++index) {
        if (m_state.StopRequested)
            break;
        // Entries removed during the run: there is nothing left to visit.
        if (index >= m_host.recipientCount())
            break;
        if (m_host.isRecipientChecked(index) && !sendEntry(index, body))
            break;
        QCoreApplication::processEvents();
    }

    EndRun();

    if (m_runError) {
        const QString error = *m_runError;
        m_runError.reset();
        m_host.prompter().showError(error);
    }
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        emit closeConfirmed();
    }
}

void MailingRun::requestStop()
{
    m_state.StopRequested = true;
}

MailingRun::CloseAnswer MailingRun::closeQuery()
{
    if (!m_state.SendingActive)
        return CloseAnswer::Close;
    if (!m_host.prompter().askYesNo(u"Подтверждение"_s, u"Идёт отсылка писем. Вы точно хотите выйти?"_s))
        return CloseAnswer::StayOpen;

    // The walk stops after the entry under way and ends with its summary;
    // a delivery that hangs on is cut off so that the program can end.
    requestStop();
    m_closeAfterRun = true;
    if (m_delivering)
        m_cutOffTimer.start();
    return CloseAnswer::CloseAfterRun;
}

bool MailingRun::ValidateBeforeSend()
{
    Prompter &prompter = m_host.prompter();
    bool valid = true;
    const auto fail = [&](const QString &message) {
        prompter.showMessage(message);
        valid = false;
    };

    if (m_host.recipientCount() == 0)
        fail(u"Сперва в настроках укажите получателей письма!"_s);
    if (CountCheckedRecipients() == 0)
        fail(u"Сперва в настройках пометьте получателей письма!"_s);
    const QString author = m_host.authorAddress();
    if (!author.contains(u'@'))
        fail(u"Сперва в настройках укажите Ваш почтовый адрес!"_s);
    if (!SpecUtils::IsValidEmail(author))
        fail(u"Вы неправильно указали Ваш почтовый адрес!"_s);

    if (m_host.authorization()) {
        if (m_host.login().isEmpty())
            fail(u"Вы не ввели логин!"_s);
        const QString password = m_host.password();
        if (password.isEmpty()) {
            fail(u"Вы не ввели пароль!"_s);
            return false;
        }
        const QString again = m_host.passwordAgain();
        if (again.isEmpty())
            fail(u"Повторите пароль!"_s);
        if (password != again)
            fail(u"Вы неправильно ввели пароль!"_s);
    }
    return valid;
}

int MailingRun::CountCheckedRecipients() const
{
    int checked = 0;
    const int count = m_host.recipientCount();
    for (int index = 0; index < count; ++index) {
        if (m_host.isRecipientChecked(index))
            ++checked;
    }
    return checked;
}

void MailingRun::BeginRun()
{
    setSendingActive(true);
    m_host.setProgressVisible(true);
    m_host.clearReport();
    m_state.StopRequested = false;
    m_state.SavedTitle = m_host.applicationTitle();
}

void MailingRun::EndRun()
{
    m_cutOffTimer.stop();
    if (m_state.StopRequested) {
        appendLine(u"> Отсылка писем прервана пользователем"_s);
        appendLine(u">"_s);
    }
    appendLine(u"> [%1] Успешно отправлено: %2/%3"_s.arg(now())
                   .arg(m_state.SentCount)
                   .arg(CountCheckedRecipients()));
    m_host.setStatusText(u" Готово"_s);
    m_host.ScrollReportToEnd();
    m_host.selectRecipient(0);
    m_host.setProgressVisible(false);
    m_host.setApplicationTitle(m_state.SavedTitle);
    if (m_host.isMinimized())
        m_host.alertTaskbar();
    setSendingActive(false);
}

QString MailingRun::timestamp(const QDateTime &moment, const QLocale &locale)
{
    // The long time format of some locales ends in a time zone name, which
    // a run's report does not need.
    static const QRegularExpression zone(u"\\s*t+\\s*"_s);
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.replace(zone, u" "_s);
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' '
        + locale.toString(moment.time(), timeFormat.trimmed());
}

bool MailingRun::sendEntry(int index, const QString &body)
{
    const QString entry = m_host.recipientText(index);
    m_host.setStatusText(u" Текущий адресат: "_s + entry);
    appendLine(u"> [%1] Отправка на: %2"_s.arg(now(), entry));
    m_host.selectRecipient(index);
    m_host.setApplicationTitle(u"Отсылка %1/%2"_s.arg(index + 1).arg(CountCheckedRecipients()));

    const QString address = SpecUtils::RecipientAddress(entry);
    if (!SpecUtils::IsValidEmail(address))
        return true;

    DeliveryRequest request;
    request.subject = m_host.subject();
    request.body = body;
    request.recipientAddress = address;
    request.recipientName = SpecUtils::RecipientName(entry);
    request.senderAddress = m_host.authorAddress();
    request.senderName = m_host.authorName();
    request.html = m_host.sendAsHtml();
    request.attachments = m_host.attachmentNames();
    request.useAuthentication = m_host.authorization();
    request.login = m_host.login();
    request.password = m_host.password();
    request.host = m_host.smtpHost();

    bool ok = false;
    const QString portText = m_host.portText();
    request.port = portText.toInt(&ok);
    if (!ok) {
        m_runError = u"Номер порта SMTP-сервера «%1» — не целое число. Отсылка остановлена; "
                     u"исправьте порт в настройках."_s.arg(portText);
        return false;
    }
    const QString waitText = m_host.waitTimeText();
    request.replyWaitMs = waitText.toInt(&ok);
    if (!ok) {
        m_runError = u"Время ожидания ответа сервера «%1» — не целое число миллисекунд. Отсылка "
                     u"остановлена; исправьте его в настройках."_s.arg(waitText);
        return false;
    }

    m_activePassword = request.password;
    const DeliveryOutcome outcome = deliver(request);

    if (outcome.result == DeliveryOutcome::ConnectionFailed && !m_cutOff) {
        m_runError = withoutPassword(u"Не удалось связаться с SMTP-сервером %1 (порт %2): %3"_s.arg(
            request.host, QString::number(request.port), outcome.reason));
        m_activePassword.clear();
        return false;
    }

    QString outcomeText;
    if (outcome.result == DeliveryOutcome::Sent) {
        outcomeText = u"Отправка произведена успешно"_s;
        ++m_state.SentCount;
    } else {
        QString reason = outcome.reason;
        if (m_cutOff)
            reason = u"Отправка прервана: программа закрывается."_s;
        if (!reason.isEmpty()) {
            m_host.appendReportLine(withoutPassword(reason));
            m_host.ScrollReportToEnd();
        }
        outcomeText = u"Отправка провалена"_s;
        // The entry may have gone from the list while the delivery ran.
        if (index < m_host.recipientCount() && m_host.recipientText(index) == entry)
            m_host.setRecipientChecked(index, false);
    }
    m_activePassword.clear();
    m_cutOff = false;

    appendLine(u"> [%1] %2"_s.arg(now(), outcomeText));
    appendLine(u">"_s);
    m_host.ScrollReportToEnd();
    return true;
}

DeliveryOutcome MailingRun::deliver(const DeliveryRequest &request)
{
    std::optional<DeliveryOutcome> outcome;
    QEventLoop loop;
    const QMetaObject::Connection done
        = connect(&m_delivery, &Delivery::finished, &loop, [&](const DeliveryOutcome &result) {
              outcome = result;
              loop.quit();
          });

    m_delivering = true;
    m_delivery.start(request);
    if (!outcome)
        loop.exec();
    if (!outcome) {
        // The application is quitting, so local event loops no longer run:
        // cut the delivery short and wait for its answer.
        m_delivery.cancel();
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    m_delivering = false;
    m_cutOffTimer.stop();
    disconnect(done);
    return *outcome;
}

void MailingRun::setSendingActive(bool active)
{
    m_state.SendingActive = active;
    emit sendingActiveChanged(active);
}

void MailingRun::appendLine(const QString &line)
{
    m_host.appendReportLine(line);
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
