// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The text of a letter's header fields: which charset a text goes in, names
// and subjects as encoded-words, addresses and unsubscribe targets that
// cannot break a header or an SMTP command, and RFC 2231 parameters.
namespace MailHeaderText {

// "windows-1251" when it holds every character of text, else "utf-8".
const char *charsetFor(QStringView text);

// Control characters (CR, LF, NUL, line separators, ...) become spaces.
QString withoutControls(const QString &text);

// Whether a reader could take some of text for an RFC 2047 encoded-word
// ("=?charset?q?...?=") and show what it decodes to, CR LF and all, instead
// of the text. Lenient readers decode such words even inside quotes and
// words, so any "=?" counts. GMime passes them on as they are.
bool looksEncoded(QStringView text);

// Whether text goes into a header as encoded-words of our own: text beyond
// ASCII, and text a reader could take for encoded-words.
bool needsOwnWords(QStringView text);

// text as base64 encoded-words in the charset it fits, each of whole
// characters, joined by separator. A reader decodes them once and shows the
// text itself, "=?" and all. 36 bytes a word keep every folded header line
// within 76 octets. A word but the last ends on a whole number of 3-byte
// groups where a character boundary allows: some readers (GMime's) decode
// neighbouring words as one stream and lose the text after a padded one.
QByteArray encodedWords(const QString &text, const QByteArray &separator);

// One mailbox of an address header as written on the wire, its name as
// encoded-words (see encodedWords).
QByteArray mailboxText(const QString &address, const QString &name);

// An address with nothing an SMTP command or an address header could read
// as syntax; its domain in ASCII form.
bool isSafeAddress(const QString &address);

// name="value" as RFC 2231 parameter sections (name*0*=utf-8''...;
// name*1*=...), every byte but letters, digits and a few marks
// percent-encoded, each section short enough for a 76-octet line. Readers
// take such a value as it is: nothing in it is an encoded-word to decode.
QByteArray rfc2231Parameter(const QByteArray &name, const QString &value);

// The URL with every "=?" percent-encoded, so that no part of it reads as an
// encoded-word (GMime would pass one on as it is, and a reader decode it):
// the "?" after the query's start becomes %3F, the same data to the server;
// an "=" just before the query's start becomes %3D.
QByteArray withoutEncodedWords(const QByteArray &url);

// The URL for List-Unsubscribe, or nothing when target is not an address or
// an https URL made only of characters a URL may hold as they are: then no
// value can close the angle brackets, fold the header or start another one.
QByteArray unsubscribeTarget(const QString &target, bool *https);

// List-Id for letters of the sender's address: "<mailing.example.ru>".
// Filters expect it beside List-Unsubscribe. Empty when the domain is not
// a plain host name (an address literal, say).
QByteArray listIdFor(const QString &senderAddress);

} // namespace MailHeaderText
