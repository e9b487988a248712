// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MailSettings.h"

#include <QList>
#include <QMap>
#include <QSet>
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
    // The imported fields of each entry (kept in a file of their own by
    // SettingsStore, not in the settings file); empty or one map per entry.
    QList<QMap<QString, QString>> recipientFields;
    // Password keys whose stored value could not be opened because the key
    // was out of reach; while their text stays empty, write() keeps the
    // stored value instead of erasing it.
    QSet<QString> unopenedPasswords;

    // One stored setting: its key in section "OPTIONS" and the field it holds.
    struct Key
    {
        // WholeNumberText: a number kept as text, as the first version kept
        // the port and the reply wait; text that is no whole number within
        // [minimum, maximum] reads as the field's default.
        enum class Kind { Flag, Text, Password, Number, WholeNumberText };
        const char *name;
        Kind kind;
        bool MailSettings::*flag = nullptr;
        QString MailSettings::*text = nullptr;
        int MailSettings::*number = nullptr;
        int minimum = 0;
        int maximum = 0;
    };
    // The keys of the first version, in the order they are read and written
    // before the recipient entries. Every settings file ever written has them:
    // they must never change. Absent keys read as off and empty.
    static std::span<const Key> keys();
    // Keys added later, written after the recipient entries so that a file of
    // the first version keeps its layout. Absent keys read as the defaults.
    static std::span<const Key> laterKeys();
    // The security choice, stored by its name ("auto", "starttls", ...).
    static constexpr const char *SecurityKey = "Security";
    // The IMAP server's security choice, the same way; written after the
    // later keys.
    static constexpr const char *ImapSecurityKey = "ImapSecurity";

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
