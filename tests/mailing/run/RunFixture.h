// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeLetterSource.h"
#include "FakePrompter.h"
#include "FakeRunClock.h"
#include "FakeRunWindow.h"
#include "MailSettings.h"
#include "MailingRun.h"
#include "RecipientList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// A mailing run over plain settings, a recipient list, a fake letter and
// prompter and a delivery of the test's choice, with the clock fixed so that
// report lines can be compared whole, a run clock whose pauses pass at once
// and the results file in a folder of the test's own. Test classes inherit it and call
// resetRun() from init().
template <typename DeliveryType> class RunFixture
{
protected:
    void resetRun()
    {
        // The run holds references to the others: it goes first.
        m_window.reset();
        m_run.reset();
        m_delivery.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_runClock = std::make_unique<FakeRunClock>();
        m_settings = MailSettings {};
        m_settings.senderAddress = QStringLiteral("author@example.com");
        m_settings.smtpHost = QStringLiteral("127.0.0.1");
        m_recipients = std::make_unique<RecipientList>();
        m_letter = std::make_unique<FakeLetterSource>();
        m_prompts = std::make_unique<FakePrompter>();
        m_delivery = std::make_unique<DeliveryType>();
        m_run = std::make_unique<MailingRun>(m_settings, *m_recipients, *m_letter, *m_delivery, *m_prompts);
        m_run->setClock([this] { return m_moment; });
        m_run->setRunClock(m_runClock.get());
        m_run->setResultsPath(resultsPath());
        m_run->setJournalFolder(journalFolder());
        m_window = std::make_unique<FakeRunWindow>(*m_run);
    }

    // Replaces the list, every entry checked unless listed in `unchecked` (rows).
    void setEntries(const QStringList &texts, const QList<int> &unchecked = {})
    {
        m_recipients->clear();
        for (int i = 0; i < texts.size(); ++i)
            m_recipients->append(texts.at(i), !unchecked.contains(i));
    }

    QList<bool> checkMarks() const
    {
        QList<bool> marks;
        for (int row = 0; row < m_recipients->count(); ++row)
            marks.append(m_recipients->isChecked(row));
        return marks;
    }

    // Starts the run and lets the event loop carry it to its end (bounded).
    // Events are handled as they come, with no sleep between them as in
    // QTest::qWaitFor, so that the thousands of ticks of an hour's countdown
    // on the fake run clock pass at once.
    bool runToEnd(int timeoutMs = 5000)
    {
        m_run->start();
        const QDeadlineTimer deadline(timeoutMs);
        QTimer wake; // so that the deadline is seen while nothing else happens
        wake.start(50);
        while (m_run->isActive() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return !m_run->isActive();
    }

    QString resultsPath() const { return m_dir->filePath(QStringLiteral("results.csv")); }
    QString journalFolder() const { return m_dir->filePath(QStringLiteral("runs")); }
    // The report's last line after a run that wrote its results file.
    QString resultsLine() const { return QStringLiteral("> Результаты: ") + resultsPath(); }
    // The summary line, the count of entries not sent when there are any,
    // then the results line, as every run ends; checked is the number of
    // entries checked at Start.
    QStringList runEnd(int sent, int checked, int unknown = 0) const
    {
        QStringList lines {
            QStringLiteral("> [%1] Успешно отправлено: %2/%3").arg(stamp()).arg(sent).arg(checked)
        };
        if (checked - sent - unknown > 0)
            lines << QStringLiteral("> Не отправлено: %1 (см. таблицу результатов)")
                         .arg(checked - sent - unknown);
        if (unknown > 0)
            lines << QStringLiteral("> Неизвестно: %1 (сервер мог принять письмо)").arg(unknown);
        return lines << resultsLine();
    }
    QStringList lastLines(int count) const { return m_window->report.mid(m_window->report.size() - count); }
    // The report's last lines, as many as expected has.
    QStringList reportEnd(const QStringList &expected) const { return lastLines(int(expected.size())); }

    // The date and time every report line of the run carries.
    QString stamp() const { return MailingRun::timestamp(m_moment); }

    // The SMTP client's lines for one delivery to 127.0.0.1.
    static QStringList smtpLines()
    {
        return { QStringLiteral("Соединение с 127.0.0.1…"), QStringLiteral("Соединение установлено."),
            QStringLiteral("Завершение сеанса…"), QStringLiteral("Соединение закрыто.") };
    }

    const QDateTime m_moment { QDate(2024, 3, 5), QTime(14, 7, 9) };
    MailSettings m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeRunClock> m_runClock;
    std::unique_ptr<RecipientList> m_recipients;
    std::unique_ptr<FakeLetterSource> m_letter;
    std::unique_ptr<FakePrompter> m_prompts;
    std::unique_ptr<DeliveryType> m_delivery;
    std::unique_ptr<MailingRun> m_run;
    std::unique_ptr<FakeRunWindow> m_window;
};
