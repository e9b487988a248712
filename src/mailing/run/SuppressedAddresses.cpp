// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressedAddresses.h"

#include "SuppressionEntry.h"
#include "SuppressionFile.h"
#include "SuppressionList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

using namespace Qt::StringLiterals;

// Nothing is read here: the first reasonFor() loads the file. The empty list keeps m_list from
// being null.
SuppressedAddresses::SuppressedAddresses(const QString &path)
    : m_path(path)
    , m_list(std::make_unique<SuppressionList>())
{ }

// Defined here because unique_ptr needs the complete SuppressionList to delete it, and the header
// only declares it.
SuppressedAddresses::~SuppressedAddresses() = default;

void SuppressedAddresses::reloadIfChanged()
{
    const QFileInfo file(m_path);
    // A missing file gets a null time and size -1, so its appearing or vanishing counts as a
    // change.
    const QDateTime modified = file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    // Those values are also the members' initial ones; without m_loaded a missing file would pass
    // as already read.
    if (m_loaded && modified == m_readAt && size == m_readSize)
        return;
    auto list = std::make_unique<SuppressionList>();
    m_error.clear();
    if (!SuppressionFile::load(m_path, list.get(), &m_error))
        list = std::make_unique<SuppressionList>();
    m_list = std::move(list);
    // Noted after a failed load too, so the error stands until the file changes. Both were taken
    // before reading, so a later write shows up next time.
    m_readAt = modified;
    m_readSize = size;
    m_loaded = true;
}

QString SuppressedAddresses::reasonFor(const QString &address)
{
    reloadIfChanged();
    // Must come before the lookup: after a failed load the list is empty and would clear every
    // address.
    if (!m_error.isEmpty())
        return QCoreApplication::translate("SuppressedAddresses",
            "список «Не писать на эти адреса» не прочитан: %1 Исправьте или удалите файл %2.")
            .arg(m_error, m_path);
    const std::optional<SuppressionEntry> entry = m_list->find(address);
    if (!entry)
        return QString();
    return QCoreApplication::translate("SuppressedAddresses", "%1 с %2")
        .arg(SuppressionEntry::reasonText(entry->reason),
            QLocale::c().toString(entry->date.toLocalTime(), u"dd.MM.yyyy"_s));
}
