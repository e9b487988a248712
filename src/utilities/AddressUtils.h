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

// What is wrong with an address, the first fault found in this order.
enum class AddressProblem {
    None,
    Empty,
    Comma,
    AngleBracket,
    Quote,
    Space, // any white space, also around the address
    NoAt,
    SeveralAt,
    NoLocalPart,
    NoDomain,
    BadCharacter, // in the local part: outside the characters a plain address may hold
    MisplacedDot, // in the local part: first, last or two in a row
    DomainWithoutDot,
    BadDomain, // not a row of letter-digit-hyphen labels, or no ASCII form
};

// The address as mail standards allow it in a plain form: a local part of
// ASCII letters, digits and !#$%&'*+-/=?^_`{|}~ (letters, marks and digits
// of any script too, for a server that offers SMTPUTF8), with dots between
// them but not first, last or two in a row; "@"; a domain of at least two
// labels of letters, digits and inner hyphens, each 1 to 63 characters,
// checked in its ASCII form when written in another script. Quoted local
// parts and address literals ([192.0.2.1]) are refused: no provider people
// use hands them out, and they carry characters that headers and commands
// read as syntax.
AddressProblem addressProblem(const QString &address);
// The fault in Russian, to follow "Адрес «…» неправильный: ", saying what
// to fix; empty for a valid address.
QString addressProblemText(const QString &address);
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
