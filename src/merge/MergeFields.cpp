// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeFields.h"

#include "AddressUtils.h"

using namespace Qt::StringLiterals;

namespace {

// Builds one recipient's values from a list entry and its imported columns, and finds the value
// for a placeholder name. value() asks the address first, so a column called "email" cannot
// replace it, then the columns, then the name part of the entry. Each candidate passes through
// nonEmpty(), which turns blank text into no value.
bool isOneOf(QStringView name, std::initializer_list<QStringView> names)
{
    for (QStringView candidate : names) {
        if (name.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<QString> nonEmpty(const QString &value)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    // Only the test trims; the value keeps its own spaces.
    return value;
}

} // namespace

MergeFields MergeFields::forEntry(const QString &entry, const QMap<QString, QString> &columns)
{
    MergeFields fields;
    fields.address = AddressUtils::recipientAddress(entry).trimmed();
    fields.name = AddressUtils::recipientName(entry).trimmed();
    fields.columns = columns;
    return fields;
}

std::optional<QString> MergeFields::value(QStringView placeholder) const
{
    const QStringView name = placeholder.trimmed();
    if (isOneOf(name, { u"email", u"адрес" }))
        return nonEmpty(address);
    // A QMap lookup would be exact, so the keys are compared one by one. A blank match does not
    // end the search: with an empty "Имя" column, the entry's name part is still tried below.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        if (QStringView(it.key()).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            if (auto found = nonEmpty(it.value()))
                return found;
        }
    }
    if (isOneOf(name, { u"имя", u"name" }))
        return nonEmpty(this->name);
    return std::nullopt;
}
