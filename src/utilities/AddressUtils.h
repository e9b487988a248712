// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Small routines about e-mail addresses and recipient entries.
// "Letters and digits" are the ASCII ranges only; every other character,
// Cyrillic letters included, is outside them. Nothing is trimmed or case-folded.
namespace AddressUtils {

// "smtp." followed by everything after the first "@", or empty without "@".
QString guessSmtpHost(const QString &address);

// True when every character is an ASCII letter, digit, "-", "." or "_"
// (so also for the empty text).
bool isAddressPartValid(const QString &part);

// The program's own, deliberately simple address check: a non-empty local
// part, a domain of at least five characters whose first dot has at least
// two characters after it, and only allowed characters on both sides.
bool isValidEmail(const QString &address);

// A recipient entry is "address" or "address[Display Name]".
QString recipientAddress(const QString &entry);
// The text between the first "[" and the entry's last character.
QString recipientName(const QString &entry);

// The directory that holds the settings file: $XDG_CONFIG_HOME, else
// ~/.config. Created when missing. No trailing separator.
QString configDirectory();

} // namespace AddressUtils
