// SPDX-License-Identifier: GPL-3.0-or-later
#include "DryRunDelivery.h"

#include "FileIo.h"
#include "SendToRecipient.h"

#include <QDir>
#include <QTimer>

using namespace Qt::StringLiterals;

DryRunDelivery::DryRunDelivery(const QString &folder, QObject *parent)
    : Delivery(parent)
    , m_folder(folder)
{ }

QString DryRunDelivery::fileNameFor(int number, const QString &address)
{
    QString safe;
    for (const QChar c : address) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'@' || c == u'.' || c == u'_' || c == u'-';
        safe += kept ? c : u'_';
    }
    // A name of dots alone would be "." or "..".
    if (safe.startsWith(u'.'))
        safe.prepend(u'_');
    return u"%1-%2.eml"_s.arg(number, 5, 10, QLatin1Char('0')).arg(safe.left(100));
}

DryRunDelivery::~DryRunDelivery()
{
    if (m_written > m_flushed)
        flush();
}

bool DryRunDelivery::flush(QString *error)
{
    m_flushed = m_written;
    return m_syncer.finish(m_folder, error);
}

void DryRunDelivery::start(const DeliveryRequest &request)
{
    DeliveryOutcome outcome;
    QString error;
    if (!ComposeForRecipient(request, m_message, &error)) {
        outcome = { DeliveryOutcome::Failed, error };
    } else {
        const QString path = QDir(m_folder).filePath(fileNameFor(++m_written, request.recipientAddress));
        // On its way to the disk while the next letter is made. The
        // temporary file it starts as is the owner's alone, as addresses and
        // names are personal data.
        if (FileIo::writeAtomicallyUnsynced(path, m_message.wireBytes(), &error)) {
            m_syncer.add(path);
            outcome = { DeliveryOutcome::Sent, {} };
            emit statusLine(tr("Письмо записано в файл %1.").arg(path));
        } else {
            outcome = { DeliveryOutcome::ConnectionFailed, error };
        }
        m_message.discardRendering();
    }
    // Answered from the event loop, as a real delivery is.
    QTimer::singleShot(0, this, [this, outcome] { emit finished(outcome); });
}
