// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeCheck.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

// Tests each recipient against the templates that hold placeholders and gathers the names that
// cannot be filled, the templates they stand in and the first recipient affected. check() fills a
// fresh result and message() words it from the stored values alone, so the lists need not outlive
// the check. Names, places and the first recipient are recorded in the same pass: once m_missing
// holds a name, the other two are set as well, and message() relies on that.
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
            // active has left some templates out, so its own index would name the wrong place. The
            // pointer's distance from the start of templates gives the original index: with only
            // templates 0 and 2 active, the second still yields 2.
            const int place = int(letterTemplate - templates.constData());
            if (!result.m_places.contains(place)) {
                result.m_places.append(place);
                // A later recipient can lack a field in an earlier template, giving 1 and then 0;
                // sorting lets the message name the subject first.
                std::sort(result.m_places.begin(), result.m_places.end());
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
    // Where the fields are: the subject is easy to overlook as their place.
    QStringList places;
    for (const int place : m_places) {
        switch (place) {
        case 0:
            places.append(QCoreApplication::translate("MergeCheck", "теме письма"));
            break;
        case 1:
            places.append(QCoreApplication::translate("MergeCheck", "тексте письма"));
            break;
        default:
            places.append(QCoreApplication::translate("MergeCheck", "адресе отписки"));
            break;
        }
    }
    // Past the ok() test there is at least one place, which takeLast() requires. Three places read
    // "теме письма, тексте письма и адресе отписки".
    QString where = places.takeLast();
    if (!places.isEmpty())
        where = places.join(u", "_s) + QCoreApplication::translate("MergeCheck", " и ") + where;
    // All four values go into one arg() call, so a "%1" inside an address or a field name is not
    // taken for a marker.
    return QCoreApplication::translate("MergeCheck",
        "В %1 есть поля, которые нечем заполнить: %2. Первый адресат без них: %3. Добавьте столбец в "
        "таблицу или укажите значение по умолчанию: {{%4|…}}.")
        .arg(where, tags.join(u", "_s), m_firstAddress, m_missing.first());
}
