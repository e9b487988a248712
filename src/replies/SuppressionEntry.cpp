// SPDX-License-Identifier: GPL-3.0-or-later
#include "SuppressionEntry.h"

#include <QCoreApplication>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using Reason = SuppressionEntry::Reason;

// The file's words: stable, whatever language the program speaks.
constexpr std::array<std::pair<Reason, QStringView>, 5> Keys { {
    { Reason::PermanentBounce, u"bounce-permanent" },
    { Reason::TemporaryBounce, u"bounce-temporary" },
    { Reason::RepeatedTemporaryBounce, u"bounce-temporary-repeated" },
    { Reason::Unsubscribed, u"unsubscribe" },
    { Reason::AddedByHand, u"manual" },
} };

} // namespace

// Looks the reason up in Keys. A Reason without a row there would come back as a null string, and
// SuppressionFile::format would then write an empty reason that SuppressionFile::parse refuses on
// the next load.
QString SuppressionEntry::reasonKey(Reason reason)
{
    for (const auto &[value, key] : Keys) {
        if (value == reason)
            return key.toString();
    }
    return {};
}

// The match is exact and case-sensitive: "manual" is found, "Manual" is not.
// SuppressionFile::parse turns the nullopt into a refusal of the whole file.
std::optional<SuppressionEntry::Reason> SuppressionEntry::reasonFromKey(QStringView key)
{
    for (const auto &[value, word] : Keys) {
        if (word == key)
            return value;
    }
    return std::nullopt;
}

QString SuppressionEntry::reasonText(Reason reason)
{
    // No default label, so a compiler that warns about unhandled enum values can point out a
    // Reason added without a text.
    switch (reason) {
    case Reason::PermanentBounce:
        return QCoreApplication::translate("SuppressionEntry", "постоянный возврат");
    case Reason::TemporaryBounce:
        return QCoreApplication::translate("SuppressionEntry", "временный возврат");
    case Reason::RepeatedTemporaryBounce:
        return QCoreApplication::translate("SuppressionEntry", "повторные временные возвраты");
    case Reason::Unsubscribed:
        return QCoreApplication::translate("SuppressionEntry", "отписка");
    case Reason::AddedByHand:
        return QCoreApplication::translate("SuppressionEntry", "добавлен вручную");
    }
    return {};
}

// Translated, unlike the words in Keys, so it may differ between program languages. To recognise
// an entry added by hand, compare its reason with AddedByHand.
QString SuppressionEntry::byHandSource()
{
    return QCoreApplication::translate("SuppressionEntry", "вручную");
}
