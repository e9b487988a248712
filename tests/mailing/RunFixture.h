// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeRunHost.h"
#include "MailingRun.h"

#include <QStringList>

#include <memory>

// A mailing run over a FakeRunHost and a delivery of the test's choice, with
// the clock fixed so that report lines can be compared whole. Test classes
// inherit it and call resetRun() from init().
template <typename DeliveryType> class RunFixture
{
protected:
    void resetRun()
    {
        // The run holds references to the other two: it goes first.
        m_run.reset();
        m_delivery.reset();
        m_host = std::make_unique<FakeRunHost>();
        m_delivery = std::make_unique<DeliveryType>();
        m_run = std::make_unique<MailingRun>(*m_host, *m_delivery);
        m_run->setClock([this] { return m_moment; });
    }

    // The date and time every report line of the run carries.
    QString stamp() const { return MailingRun::timestamp(m_moment); }

    // The SMTP client's lines for one delivery to 127.0.0.1.
    static QStringList smtpLines()
    {
        return { QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Connected."),
            QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.") };
    }

    const QDateTime m_moment { QDate(2024, 3, 5), QTime(14, 7, 9) };
    std::unique_ptr<FakeRunHost> m_host;
    std::unique_ptr<DeliveryType> m_delivery;
    std::unique_ptr<MailingRun> m_run;
};
