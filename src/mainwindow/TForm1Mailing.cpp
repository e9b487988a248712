// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's mailing commands: Start, Stop and the close query.
#include "TForm1.h"

#include "MailingRun.h"
#include "MailingRunHost.h"
#include "SmtpDelivery.h"

#include <QAction>
#include <QCloseEvent>

void TForm1::createMailingRun()
{
    m_delivery = std::make_unique<SmtpDelivery>();
    m_runHost = std::make_unique<MailingRunHost>(*this);
    m_run = std::make_unique<MailingRun>(*m_runHost, *m_delivery);

    connect(N28, &QAction::triggered, this, &TForm1::N28Click);
    connect(N29, &QAction::triggered, this, &TForm1::N29Click);
    // A second run would share the delivery under way.
    connect(m_run.get(), &MailingRun::sendingActiveChanged, N28,
        [this](bool active) { N28->setEnabled(!active); });
    // A close confirmed during a run goes ahead once the run has ended.
    connect(m_run.get(), &MailingRun::closeConfirmed, this, &QWidget::close);
}

void TForm1::N28Click()
{
    m_run->start();
}

void TForm1::N29Click()
{
    m_run->requestStop();
}

void TForm1::FormCloseQuery(bool &CanClose)
{
    CanClose = m_run->closeQuery() == MailingRun::CloseAnswer::Close;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (CanClose)
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}
