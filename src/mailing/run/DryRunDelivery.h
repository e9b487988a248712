// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Delivery.h"
#include "FileSyncer.h"
#include "MailMessage.h"

// A delivery that connects to nothing: it composes each letter exactly as
// it would be sent and writes its bytes into a folder, one .eml file per
// letter, named by its number and address. Each file starts on its way to
// the disk as it is written (FileSyncer); flush(), or the delivery's end,
// waits for them all and puts the folder on the disk.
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
    FileSyncer m_syncer;
    int m_written = 0;
    int m_flushed = 0;
};
