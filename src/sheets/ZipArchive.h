// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include "SheetLimits.h"

#include <memory>

class QuaZip;

// Read-only access to the members of a zip file held in memory, the
// container of .xlsx and .ods sheets. A member that unpacks to more than
// limits().memberBytes is refused while it is unpacked, so a small hostile
// file cannot fill the memory.
class ZipArchive
{
public:
    explicit ZipArchive(const QByteArray &bytes);
    ~ZipArchive();
    Q_DISABLE_COPY(ZipArchive)

    // False when the bytes are no zip file that can be read.
    bool isOpen() const { return m_open; }
    bool contains(const QString &name) const;
    // The unpacked member; false when it is missing, damaged or too large
    // (then tooLarge, when given, is set).
    bool read(const QString &name, QByteArray *content, bool *tooLarge = nullptr) const;
    // What a workbook of this archive's size may unpack to.
    const SheetLimits &limits() const { return m_limits; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    std::unique_ptr<QuaZip> m_zip;
    SheetLimits m_limits;
    bool m_open = false;
};
