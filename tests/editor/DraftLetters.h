// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The two letters the draft-saving child writes in turn, each with its own
// attachment list, large enough that a kill often lands inside a write.
namespace DraftLetters {

inline QString html(int index)
{
    const QString line = index == 1 ? QStringLiteral("<p>Первое письмо: цены на март.</p>\n")
                                    : QStringLiteral("<p>Второе письмо: приглашение на семинар.</p>\n");
    return QStringLiteral("<head></head><body>") + line.repeated(4000) + QStringLiteral("</body>");
}

inline QStringList list(int index)
{
    return index == 1
        ? QStringList { QStringLiteral("/home/user/прайс.pdf") }
        : QStringList { QStringLiteral("/home/user/программа.doc"), QStringLiteral("/tmp/карта.png") };
}

// 1 or 2 for one of the letters (or lists), -1 for anything else.
inline int indexOf(const QString &text)
{
    return text == html(1) ? 1 : text == html(2) ? 2 : -1;
}

inline int indexOfList(const QStringList &attachments)
{
    return attachments == list(1) ? 1 : attachments == list(2) ? 2 : -1;
}

} // namespace DraftLetters
