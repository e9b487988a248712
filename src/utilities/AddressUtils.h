// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Small routines about e-mail addresses and recipient entries.
// "Letters and digits" are the ASCII ranges only; every other character,
// Cyrillic letters included, is outside them. Nothing is trimmed or case-folded
// unless said so.
//
// A domain may be written in any script (почта.рф): it is checked and sent
// in its ASCII form (xn--80a1acny.xn--p1ai), which every server understands.
// A local part in another script (пример@почта.рф) is accepted here; it can
// only be delivered by a server that offers SMTPUTF8.
namespace AddressUtils {

// "smtp." followed by everything after the first "@", or empty without "@".
QString guessSmtpHost(const QString &address);

// True when every character is an ASCII letter, digit, "-", "." or "_"
// (so also for the empty text).
bool isAddressPartValid(const QString &part);

// The program's own, deliberately simple address check: a non-empty local
// part, a domain of at least five characters whose first dot has at least
// two characters after it, and only allowed characters on both sides. The
// local part may also hold letters and digits of any script; a domain not
// in ASCII is checked in its ASCII form, which must exist.
bool isValidEmail(const QString &address);

// The address with its domain in ASCII form (punycode) when it is written in
// another script; as it is otherwise, or when it has no such form.
QString asciiAddress(const QString &address);
// Whether the part before the last "@" holds anything but ASCII: such an
// address needs a server that offers SMTPUTF8.
bool needsSmtpUtf8(const QString &address);
// What makes two addresses one mailbox: the local part case-folded and the
// domain in lower-case ASCII form (so Ivan@Почта.РФ, ivan@почта.рф and
// IVAN@xn--80a1acny.xn--p1ai are one, and so are Анна@x.ru and анна@x.ru).
// The standard lets a server tell the local part's letter case apart, but
// no provider people use does, and three letters to one person are the
// harm seen. Surrounding spaces do not count.
QString mailboxKey(const QString &address);

// A recipient entry is "address" or "address[Display Name]".
QString recipientAddress(const QString &entry);
// The text between the first "[" and the entry's last character.
QString recipientName(const QString &entry);

// The directory that holds the settings file: $XDG_CONFIG_HOME, else
// ~/.config. Created when missing. No trailing separator.
QString configDirectory();

} // namespace AddressUtils
