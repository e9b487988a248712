// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MailSettings.h"

#include <QStringList>

#include <span>

class SettingsFile;

// Everything the settings file keeps: the mail settings and the recipient
// entries, read and written through one explicit table of keys, in the file's
// own key order.
struct SettingsSnapshot
{
    MailSettings mail;
    // The recipient entries in list order ("T0", "T1", ...).
    QStringList recipients;

    // One stored setting: its key in section "OPTIONS" and the field it holds.
    struct Key
    {
        enum class Kind { Flag, Text, Password };
        const char *name;
        Kind kind;
        bool MailSettings::*flag = nullptr;
        QString MailSettings::*text = nullptr;
    };
    // In the order they are read and written. The numbered names come from
    // the first version of the program and are in every settings file ever
    // written: they must never change.
    static std::span<const Key> keys();

    // Reads a loaded file: absent keys give off, empty texts and an empty
    // list; missing "T" keys give empty entries.
    static SettingsSnapshot read(const SettingsFile &file);

    // Writes every value, changed or not, in the order of the file's keys.
    // A password that cannot be sealed keeps its old stored value and the
    // reason comes back; all other values are written all the same. The file
    // still has to be saved.
    bool write(SettingsFile &file, QString *error = nullptr) const;

    // A "TCOUNT" above this is taken only as far as the last "T" key present.
    static constexpr int kMaxPaddedCount = 1'000'000;
};
