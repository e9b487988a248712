// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

#include <optional>

// One recipient's values for a letter's placeholders: the entry's address and
// name part, and the columns imported for it (column name → value).
struct MergeFields
{
    QString address;
    QString name;
    QMap<QString, QString> columns;

    // Splits an "address[name]" entry and takes its imported columns.
    static MergeFields forEntry(const QString &entry, const QMap<QString, QString> &columns = {});

    // The value a placeholder name stands for, or nothing when no field holds
    // it. Names are trimmed and matched without regard to case. "email" and
    // "адрес" are always the entry's address, the one the letter goes to;
    // "имя" and "name" are a column of that name, else the entry's name part.
    // An empty value counts as no value, so a default can stand in for it.
    std::optional<QString> value(QStringView placeholder) const;
};
