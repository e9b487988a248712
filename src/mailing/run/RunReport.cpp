// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include "MailingRun.h"
#include "ReportText.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

// Turns the events of a mailing run into text: lines for the log, a status text and a title.
// follow() connects the run's signals to the slots here, and runStarted() sets up the state that
// the later ones rely on. With several connections the lines of one entry are held by row and told
// together when it finishes, so letters sent at the same time do not mix in the log. With one
// connection each line goes out at once. Times come from m_clock, which starts as the system
// clock.
RunReport::RunReport(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

// The connections are not unique, so following the same run twice would tell each line twice.
void RunReport::follow(const MailingRun &run)
{
    connect(&run, &MailingRun::runStarted, this, &RunReport::runStarted);
    connect(&run, &MailingRun::entryStarted, this, &RunReport::entryStarted);
    connect(&run, &MailingRun::deliveryStatus, this, &RunReport::deliveryStatus);
    connect(&run, &MailingRun::entryFinished, this, &RunReport::entryFinished);
    connect(&run, &MailingRun::runFinished, this, &RunReport::runFinished);
    connect(&run, &MailingRun::runRefused, this, &RunReport::runRefused);
    connect(&run, &MailingRun::mailingContinued, this, &RunReport::mailingContinued);
    connect(&run, &MailingRun::earlierUnknown, this, &RunReport::earlierUnknown);
    connect(&run, &MailingRun::countdown, this, &RunReport::countdown);
    connect(&run, &MailingRun::attachmentReplaced, this, &RunReport::attachmentReplaced);
    connect(&run, &MailingRun::loginRenewed, this, &RunReport::loginRenewed);
    connect(&run, &MailingRun::certificateAccepted, this, &RunReport::certificateAccepted);
    connect(&run, &MailingRun::certificateNotSaved, this, &RunReport::certificateNotSaved);
    connect(&run, &MailingRun::stoppedUnanswered, this, &RunReport::stoppedUnanswered);
    connect(&run, &MailingRun::continuationOffered, this, &RunReport::continuationOffered);
}

QString RunReport::timestamp(const QDateTime &moment)
{
    // The C locale: fixed digits and no names, so the pattern alone decides.
    return QLocale::c().toString(moment, u"dd.MM.yyyy HH:mm:ss"_s);
}

QString RunReport::durationText(qint64 ms)
{
    // Rounded up, so a wait of 1 ms reads as 1 second and not as 0. 61,200 ms becomes 62 seconds,
    // told as 1 minute 2 seconds; an even 60,000 ms leaves the seconds out.
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return tr("%1 с").arg(seconds);
    if (seconds % 60 == 0)
        return tr("%1 мин").arg(seconds / 60);
    return tr("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}

QString RunReport::clockText(qint64 ms)
{
    // Minutes and seconds up to a whole hour, the longest the hourly limit waits.
    const qint64 seconds = (ms + 999) / 1000;
    const auto twoDigits = [](qint64 value) { return u"%1"_s.arg(value, 2, 10, QLatin1Char('0')); };
    // 3,600,000 ms still reads 60:00; one second more goes over to hours and reads 1:00:01.
    if (seconds <= 3600)
        return twoDigits(seconds / 60) + u':' + twoDigits(seconds % 60);
    return u"%1:%2:%3"_s.arg(seconds / 3600).arg(twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
}

QString RunReport::dayLimitText(const QDateTime &now, qint64 msLeft)
{
    // Rounded up to whole minutes before the form is chosen: 3,540,001 ms is 60 minutes and reads
    // as 1 hour 00 minutes, never as 60 minutes.
    const qint64 minutes = (msLeft + 59'999) / 60'000;
    const QString left = minutes >= 60
        ? tr("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'))
        : tr("%1 мин").arg(minutes);
    return tr("Дневной лимит исчерпан: следующее письмо в %1 (через %2)")
        .arg(now.addMSecs(msLeft).toString(u"HH:mm"_s), left);
}

QString RunReport::now() const
{
    return timestamp(m_clock());
}

void RunReport::runStarted(int checked, int connections)
{
    // The number checked is kept for the titles, which show an entry's place out of it. Rows and
    // lines left from an earlier run are dropped, or they would turn up in this one's log.
    m_checked = checked;
    m_blocks = connections > 1;
    m_open.clear();
    m_held.clear();
}

void RunReport::say(int row, const QString &text)
{
    // Lines are held only for a row whose block is open. A line for a closed row goes straight
    // out, since no flush() would be sure to follow and tell it.
    if (m_blocks && m_open.contains(row))
        m_held[row].append(text);
    else
        emit line(text);
}

void RunReport::flush(int row)
{
    // The row is closed and its lines are taken out of the map together, so a retry of the same
    // row starts a new block without the old lines.
    m_open.remove(row);
    for (const QString &text : m_held.take(row))
        emit line(text);
}

void RunReport::entryStarted(const RunEntry &entry)
{
    emit statusText(tr(" Текущий адресат: %1").arg(ReportText::oneLine(entry.text)));
    emit title(tr("Отсылка %1/%2").arg(entry.place).arg(m_checked));
    // The row is opened before its first line is said; the other way round, with several
    // connections, the heading would go out alone, ahead of its block.
    m_open.insert(entry.row);
    say(entry.row, tr("> [%1] Отправка на: %2").arg(now(), entry.text));
}

void RunReport::deliveryStatus(const RunEntry &entry, const QString &text)
{
    // A status that comes after the entry has finished is dropped, as its block has already been
    // told.
    if (m_open.contains(entry.row))
        say(entry.row, text);
}

void RunReport::entryFinished(const RunEntry &entry, EntryResult result, const QString &reason, int attempts)
{
    const int row = entry.row;
    if (!m_open.contains(row)) {
        // An entry whose turn never came, or one answered after its block
        // closed (a certificate the user declined): only an error is told.
        if (result == EntryResult::ConnectionFailed && !reason.isEmpty())
            emit line(reason);
        return;
    }
    const auto sayReason = [&] {
        if (!reason.isEmpty())
            say(row, reason);
    };
    // The reason comes before the closing line in the results that have one. A lone ">" then parts
    // the block from the next.
    switch (result) {
    case EntryResult::Sent:
        say(row, tr("> [%1] Отправка произведена успешно").arg(now()));
        say(row, u">"_s);
        break;
    case EntryResult::Failed:
    case EntryResult::Interrupted:
        sayReason();
        say(row, tr("> [%1] Отправка провалена").arg(now()));
        say(row, u">"_s);
        break;
    case EntryResult::Unknown:
        sayReason();
        say(row, tr("> [%1] Результат: неизвестно (сервер мог принять письмо)").arg(now()));
        say(row, u">"_s);
        break;
    // With attempts 2, a limit of 3 and a wait of 90,000 ms, the line tells of repeat 2 of 3 in 1
    // minute 30 seconds.
    case EntryResult::RetryLater:
        sayReason();
        say(row,
            tr("> [%1] Временная ошибка, повтор %2 из %3 через %4")
                .arg(now())
                .arg(attempts)
                .arg(entry.retryLimit)
                .arg(durationText(entry.retryInMs)));
        say(row, u">"_s);
        break;
    // The reason stands in the stamped line itself here, so it is not said separately first.
    case EntryResult::FewerConnections:
        say(row, u"> [%1] %2"_s.arg(now(), reason));
        say(row, u">"_s);
        break;
    case EntryResult::ConnectionFailed:
    case EntryResult::Skipped:
    case EntryResult::Repeated:
    // These results add nothing but the reason, with no closing line and no ">".
    case EntryResult::AwaitingTrust:
        sayReason();
        break;
    }
    // Reached after each result, RetryLater included: the block ends with the attempt, and
    // entryStarted() opens another for the next one.
    flush(row);
}

void RunReport::waiting(WaitKind kind, qint64 ms, int perHour)
{
    // The title says what the run waits for, until the next letter starts.
    switch (kind) {
    // An ordinary pause between letters adds no line and leaves the title of the last letter;
    // countdown() shows it in the status text.
    case WaitKind::Pause:
        break;
    case WaitKind::PerHour:
        emit line(tr("> [%1] Достигнут лимит писем в час (%2): следующее письмо через %3")
                      .arg(now())
                      .arg(perHour)
                      .arg(clockText(ms)));
        emit title(tr("Лимит писем в час"));
        break;
    case WaitKind::PerDay:
        emit line(tr("> [%1] %2").arg(now(), dayLimitText(m_clock(), ms)));
        emit title(tr("Дневной лимит исчерпан"));
        break;
    case WaitKind::Retry:
        emit title(tr("Повтор отправки"));
        break;
    }
}

void RunReport::countdown(WaitKind kind, qint64 msLeft, const QString &next)
{
    switch (kind) {
    case WaitKind::Pause:
        // Rounded up, so the last part of a second still shows 1 and 0 appears only when no time
        // is left.
        emit statusText(tr(" Пауза между письмами: осталось %1 с").arg((msLeft + 999) / 1000));
        break;
    case WaitKind::PerHour:
        emit statusText(tr(" Лимит писем в час: следующее письмо через %1").arg(clockText(msLeft)));
        break;
    case WaitKind::PerDay:
        emit statusText(u' ' + dayLimitText(m_clock(), msLeft));
        break;
    case WaitKind::Retry:
        // Both values are filled in by one call, so a "%2" inside the recipient's text is not
        // replaced by the time.
        emit statusText(tr(" Повтор отправки на %1 через %2").arg(next, clockText(msLeft)));
        break;
    }
}

void RunReport::certificateAccepted(const QString &host)
{
    emit line(tr("> [%1] Сертификат сервера %2 принят, отправка повторяется").arg(now(), host));
}

void RunReport::loginRenewed(const RunEntry &entry, const QString &reason)
{
    // Both lines go through say() and the row stays open, so the renewal stands inside the entry's
    // block, before the result of the repeated sending.
    if (!reason.isEmpty())
        say(entry.row, reason);
    say(entry.row,
        tr("> [%1] Сервер не принял ключ доступа: ключ обновляется, письмо отправляется снова").arg(now()));
}

void RunReport::attachmentReplaced(const QString &file)
{
    // A shared attachment concerns the whole run and not one row, so this goes out at once, even
    // while blocks are being held.
    emit line(tr("> Вложение «%1» заменено другим файлом во время рассылки: следующие письма уходят с ним "
                 "таким, каков он сейчас.")
                  .arg(file));
}

void RunReport::certificateNotSaved(const QString &error)
{
    emit line(tr("Принятый сертификат не сохранён: %1 В этот раз отсылка продолжится с ним.").arg(error));
}

void RunReport::runRefused(const QString &reason)
{
    emit line(reason);
}

void RunReport::mailingContinued(const QDateTime &started, int sentBefore, int total, int left)
{
    emit line(tr("> Продолжается рассылка от %1: было отправлено %2 из %3, осталось %4.")
                  .arg(QLocale::c().toString(started, u"dd.MM.yyyy HH:mm"_s))
                  .arg(sentBefore)
                  .arg(total)
                  .arg(left));
}

void RunReport::earlierUnknown(const QString &lines)
{
    // Empty parts are skipped, so a newline at the end of the text does not leave a blank line in
    // the log.
    for (const QString &text : lines.split(u'\n', Qt::SkipEmptyParts))
        emit line(text);
}

void RunReport::journalUnavailable(const QString &error)
{
    emit line(tr("Журнал рассылки не ведётся: %1").arg(error));
}

void RunReport::stoppedUnanswered()
{
    emit line(tr("Рассылка остановлена: сервер не отвечает. Адреса, на которые письмо не ушло, "
                 "остались отмеченными; продолжите рассылку, когда сервер снова будет доступен."));
}

void RunReport::continuationOffered(int left)
{
    emit line(tr("> Рассылка не закончена: осталось отправить %1. «Пуск» продолжит её — отмечены "
                 "адресаты, которым письмо ещё не отправлялось.")
                  .arg(left));
}

void RunReport::note(const QString &text)
{
    emit line(text);
}

void RunReport::runFinished(const RunSummary &summary)
{
    // flush() removes the row from m_open, so the loop walks a copy of the set. Entries still open
    // have their held lines told before the totals; without this those lines would be lost.
    for (const int row : QSet<int>(m_open))
        flush(row);
    if (summary.stopped) {
        emit line(tr("> Отсылка писем прервана пользователем"));
        emit line(u">"_s);
    }
    if (summary.refusedBeforeSending) {
        // A check stopped the run before its first letter: it said why, and
        // there is nothing to count.
        emit line(tr("> [%1] Рассылка не начата: ни одно письмо не отправлено").arg(now()));
        emit statusText(tr(" Готово"));
        return;
    }
    // A total of 0 means there is no earlier mailing to add up. With 40 sent before, 25 now, 100
    // in the mailing and 60 checked, the lines read 65/100 and then 25/60.
    if (summary.mailingTotal > 0) {
        // The whole mailing, its earlier runs included, then this run alone.
        emit line(tr("> [%1] Успешно отправлено: %2/%3")
                      .arg(now())
                      .arg(summary.sentBefore + summary.sent)
                      .arg(summary.mailingTotal));
        emit line(tr("> Из них при этом продолжении: %1/%2").arg(summary.sent).arg(summary.checked));
    } else {
        emit line(tr("> [%1] Успешно отправлено: %2/%3").arg(now()).arg(summary.sent).arg(summary.checked));
    }
    // From here on a count of zero or an empty path gives no line, so a run without trouble ends
    // with its totals alone.
    if (summary.notSent > 0)
        emit line(tr("> Не отправлено: %1 (см. таблицу результатов)").arg(summary.notSent));
    if (summary.repeated > 0)
        emit line(tr("> Повторы адресов пропущены: %1").arg(summary.repeated));
    if (summary.unknown > 0)
        emit line(tr("> Неизвестно: %1 (сервер мог принять письмо)").arg(summary.unknown));
    if (!summary.resultsPath.isEmpty())
        emit line(tr("> Результаты: %1").arg(summary.resultsPath));
    emit statusText(tr(" Готово"));
}
