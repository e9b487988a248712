// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace AddressUtils {

namespace {

bool isAllowedAddressChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'
        || u == u'.' || u == u'_';
}

// ASCII characters of a dot-atom besides letters, digits and the dot.
constexpr QStringView AtomMarks = u"!#$%&'*+-/=?^_`{|}~";

// Beyond ASCII a local part takes letters, their marks and digits of any
// script (a surrogate pair stands for one such character).
bool isAllowedLocalChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) {
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || AtomMarks.contains(c);
    }
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
}

bool isLdhLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    return std::all_of(label.cbegin(), label.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
    });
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

namespace {

AddressProblem findProblem(const QString &address, QChar *offending)
{
    if (address.isEmpty())
        return AddressProblem::Empty;
    // What people most often paste by mistake is named first, wherever it
    // is: two addresses, a name with its address, a quoted local part.
    if (address.contains(u','))
        return AddressProblem::Comma;
    if (address.contains(u'<') || address.contains(u'>'))
        return AddressProblem::AngleBracket;
    if (address.contains(u'"'))
        return AddressProblem::Quote;
    if (std::any_of(address.cbegin(), address.cend(), [](QChar c) { return c.isSpace(); }))
        return AddressProblem::Space;
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return AddressProblem::NoAt;
    if (at != address.lastIndexOf(u'@'))
        return AddressProblem::SeveralAt;
    const QStringView local = QStringView(address).first(at);
    const QString domain = address.mid(at + 1);
    if (local.isEmpty())
        return AddressProblem::NoLocalPart;
    if (domain.isEmpty())
        return AddressProblem::NoDomain;
    for (const QChar c : local) {
        if (!isAllowedLocalChar(c)) {
            if (offending)
                *offending = c;
            return AddressProblem::BadCharacter;
        }
    }
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(u".."))
        return AddressProblem::MisplacedDot;
    const QString ascii = asciiDomain(domain);
    if (ascii.isEmpty() || ascii.size() > 253)
        return AddressProblem::BadDomain;
    const QList<QStringView> labels = QStringView(ascii).split(u'.');
    if (!std::all_of(labels.cbegin(), labels.cend(), isLdhLabel))
        return AddressProblem::BadDomain;
    if (labels.size() < 2)
        return AddressProblem::DomainWithoutDot;
    return AddressProblem::None;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AddressUtils", text);
}

} // namespace

AddressProblem addressProblem(const QString &address)
{
    return findProblem(address, nullptr);
}

QString addressProblemText(const QString &address)
{
    QChar offending;
    switch (findProblem(address, &offending)) {
    case AddressProblem::None:
        return {};
    case AddressProblem::Empty:
        return tr("адрес пуст — впишите адрес вида имя@домен.ru");
    case AddressProblem::Space:
        return tr("в нём пробел — уберите пробелы");
    case AddressProblem::Quote:
        return tr("в нём кавычки — уберите их");
    case AddressProblem::Comma:
        return tr("в нём запятая — оставьте в записи один адрес без запятых");
    case AddressProblem::AngleBracket:
        return tr("в нём угловые скобки — оставьте только сам адрес, без «<» и «>»");
    case AddressProblem::NoAt:
        return tr("в нём нет знака «@» — впишите адрес целиком, вида имя@домен.ru");
    case AddressProblem::SeveralAt:
        return tr("в нём больше одного знака «@» — оставьте один адрес");
    case AddressProblem::NoLocalPart:
        return tr("перед «@» нет имени ящика — впишите его");
    case AddressProblem::NoDomain:
        return tr("после «@» нет домена — впишите его, например mail.ru");
    case AddressProblem::BadCharacter: {
        // A character that shows nothing is named by its code.
        const QString shown = offending.isPrint() && !offending.isSurrogate()
            ? QString(offending)
            : u"U+"_s + QString::number(offending.unicode(), 16).toUpper().rightJustified(4, u'0');
        return tr("в нём знак «%1», которого в адресе быть не может — уберите его").arg(shown);
    }
    case AddressProblem::MisplacedDot:
        return tr(
            "точка стоит в начале или в конце имени ящика либо две точки подряд — уберите лишнюю точку");
    case AddressProblem::DomainWithoutDot:
        return tr("в домене нет точки — впишите домен целиком, например mail.ru");
    case AddressProblem::BadDomain:
        return tr("домен неправильный — в нём бывают только буквы, цифры и дефисы, разделённые точками");
    }
    return {};
}

bool isValidEmail(const QString &address)
{
    return addressProblem(address) == AddressProblem::None;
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
