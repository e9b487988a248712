// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "MailMessage.h"

// A delivery that connects to nothing: it composes each letter exactly as
// it would be sent and writes its bytes into a folder, one .eml file per
// letter, named by its number and address. The files reach the disk
// together, at flush() (or when the delivery goes).
class DryRunDelivery : public Delivery
{
    Q_OBJECT
public:
    explicit DryRunDelivery(const QString &folder, QObject *parent = nullptr);
    ~DryRunDelivery() override;

    // Puts the letters written so far on disk; false with the reason when
    // that fails.
    bool flush(QString *error = nullptr);

    void start(const DeliveryRequest &request) override;
    void cancel() override { }

    // The file name the n-th letter (from 1) to this address gets: only
    // letters, digits and "@._-" of the address are kept, so no address can
    // reach outside the folder.
    static QString fileNameFor(int number, const QString &address);

private:
    QString m_folder;
    MailMessage m_message;
    int m_written = 0;
    int m_flushed = 0;
};
