// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace AddressUtils {

namespace {

bool isAllowedAddressChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'
        || u == u'.' || u == u'_';
}

// Beyond ASCII a local part takes letters, their marks and digits of any
// script (a surrogate pair stands for one such character).
bool isAllowedLocalChar(QChar c)
{
    if (c.unicode() < 0x80)
        return isAllowedAddressChar(c);
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
}

bool isAscii(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// The domain in ASCII form; empty when a domain in another script has none.
QString asciiDomain(const QString &domain)
{
    if (isAscii(domain))
        return domain;
    return QString::fromLatin1(QUrl::toAce(domain));
}

} // namespace

QString guessSmtpHost(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return {};
    return QStringLiteral("smtp.") + address.mid(at + 1);
}

bool isAddressPartValid(const QString &part)
{
    return std::all_of(part.cbegin(), part.cend(), isAllowedAddressChar);
}

bool isValidEmail(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return false;
    const QString local = address.left(at);
    const QString domain = asciiDomain(address.mid(at + 1));
    if (local.isEmpty())
        return false;
    if (domain.size() < 5)
        return false;
    // Only the first dot is measured: at least two characters must follow it.
    const qsizetype dot = domain.indexOf(u'.');
    if (dot < 0 || dot + 1 > domain.size() - 2)
        return false;
    return std::all_of(local.cbegin(), local.cend(), isAllowedLocalChar) && isAddressPartValid(domain);
}

QString asciiAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return address;
    const QString domain = asciiDomain(address.mid(at + 1));
    return domain.isEmpty() ? address : address.left(at + 1) + domain;
}

bool needsSmtpUtf8(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return !isAscii(QStringView(address).first(at < 0 ? address.size() : at));
}

QString mailboxKey(const QString &address)
{
    const QString trimmed = address.trimmed();
    const qsizetype at = trimmed.lastIndexOf(u'@');
    if (at < 0)
        return trimmed;
    // Mail providers treat the local part without regard to case, so Anna@
    // and anna@ are one person; folding (not lower-casing) also joins the
    // case forms of Cyrillic and other scripts, and the composed form joins
    // a letter typed with or without a combining accent.
    const QString local = trimmed.left(at).normalized(QString::NormalizationForm_C).toCaseFolded();
    const QString domain = trimmed.mid(at + 1);
    const QString ascii = asciiDomain(domain);
    return local + u'@' + (ascii.isEmpty() ? domain.toCaseFolded() : ascii.toLower());
}

QString recipientAddress(const QString &entry)
{
    const qsizetype bracket = entry.indexOf(u'[');
    return bracket < 0 ? entry : entry.left(bracket);
}

QString recipientName(const QString &entry)
{
    const qsizetype bracket = entry.indexOf(u'[');
    if (bracket < 0)
        return {};
    // Everything after the bracket except the entry's very last character,
    // which is normally the closing "]" (it is not looked for).
    const qsizetype start = bracket + 1;
    const qsizetype length = entry.size() - 1 - start;
    return length > 0 ? entry.mid(start, length) : QString();
}

QString configDirectory()
{
    // $XDG_CONFIG_HOME, or ~/.config.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(dir);
    return dir;
}

} // namespace AddressUtils
