// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeCheck.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

MergeCheck MergeCheck::check(const QList<LetterTemplate> &templates, const QList<MergeFields> &recipients)
{
    MergeCheck result;
    // Templates without placeholders cannot miss anything; leaving them out
    // keeps a long list cheap to check.
    QList<const LetterTemplate *> active;
    for (const LetterTemplate &letterTemplate : templates) {
        if (!letterTemplate.placeholders().isEmpty())
            active.append(&letterTemplate);
    }
    if (active.isEmpty())
        return result;

    for (qsizetype i = 0; i < recipients.size(); ++i) {
        for (const LetterTemplate *letterTemplate : std::as_const(active)) {
            const QStringList missing = letterTemplate->missing(recipients[i]);
            if (missing.isEmpty())
                continue;
            if (result.m_firstRecipient < 0) {
                result.m_firstRecipient = int(i);
                result.m_firstAddress = recipients[i].address;
            }
            for (const QString &name : missing) {
                if (!result.m_missing.contains(name, Qt::CaseInsensitive))
                    result.m_missing.append(name);
            }
        }
    }
    return result;
}

QString MergeCheck::message() const
{
    if (ok())
        return {};
    QStringList tags;
    for (const QString &name : m_missing)
        tags.append(u"{{"_s + name + u"}}"_s);
    return QCoreApplication::translate("MergeCheck",
        "В письме есть поля, которые нечем заполнить: %1. Первый адресат без них: %2. Добавьте столбец в "
        "таблицу или укажите значение по умолчанию: {{%3|…}}.")
        .arg(tags.join(u", "_s), m_firstAddress, m_missing.first());
}
