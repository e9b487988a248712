// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZipArchive.h"

#include <quazip.h>
#include <quazipfile.h>

ZipArchive::ZipArchive(const QByteArray &bytes)
    : m_bytes(bytes)
    , m_buffer(&m_bytes)
    , m_zip(std::make_unique<QuaZip>(&m_buffer))
    , m_limits(SheetLimits::forFileSize(bytes.size()))
{
    m_open = m_zip->open(QuaZip::mdUnzip);
}

ZipArchive::~ZipArchive()
{
    if (m_open)
        m_zip->close();
}

bool ZipArchive::contains(const QString &name) const
{
    if (!m_open)
        return false;
    // Part names of a package are compared without case, and some Windows
    // programs write them with backslashes; the exact name is tried first
    // as it is the rule.
    QString backslashed = name;
    backslashed.replace(u'/', u'\\');
    return m_zip->setCurrentFile(name, QuaZip::csSensitive)
        || m_zip->setCurrentFile(name, QuaZip::csInsensitive)
        || (backslashed != name && m_zip->setCurrentFile(backslashed, QuaZip::csInsensitive));
}

bool ZipArchive::read(const QString &name, QByteArray *content, bool *tooLarge) const
{
    if (tooLarge)
        *tooLarge = false;
    if (!contains(name))
        return false;
    QuaZipFile file(m_zip.get());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 limit = m_limits.memberBytes;
    auto refuse = [&] {
        file.close();
        if (tooLarge)
            *tooLarge = true;
        return false;
    };
    // A member declared too large is refused unread; the declared size can
    // lie, so what is unpacked is counted as well, before it is kept.
    if (file.usize() > limit)
        return refuse();
    QByteArray result;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            file.close();
            return false;
        }
        if (got == 0)
            break;
        if (result.size() + got > limit)
            return refuse();
        result.append(chunk, got);
    }
    file.close();
    if (file.getZipError() != UNZ_OK)
        return false;
    *content = std::move(result);
    return true;
}
