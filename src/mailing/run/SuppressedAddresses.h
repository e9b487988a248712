// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

class SuppressionList;

// The list of addresses not to write to, as a run asks it entry by entry:
// read from its file, and read again when the file has changed since, so
// that a check of the mailbox between two runs counts in the next one.
class SuppressedAddresses
{
public:
    explicit SuppressedAddresses(const QString &path);
    ~SuppressedAddresses();

    // Why address is not written to («постоянный возврат с 18.12.2026»);
    // empty when it may be. While the file cannot be read, every address is
    // held back with the reason: a run must not write to all of them.
    QString reasonFor(const QString &address);

private:
    void reloadIfChanged();

    QString m_path;
    QDateTime m_readAt;
    qint64 m_readSize = -1;
    bool m_loaded = false;
    std::unique_ptr<SuppressionList> m_list;
    QString m_error;
};
