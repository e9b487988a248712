// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyCheckSummary.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

// The adjective agrees with an unsaid «возврат»: «1 постоянный», «21
// постоянный», but «2 постоянных», «11 постоянных».
bool singular(int count)
{
    // 21 gives 1 and 21, so singular; 111 gives 1 and 11, so plural; 0 is plural too.
    return count % 10 == 1 && count % 100 != 11;
}

} // namespace

QString ReplyCheckSummary::countsLine() const
{
    // The struct is no QObject and has no tr() of its own, so the translation context is named
    // here.
    const auto tr = [](const char *text) { return QCoreApplication::translate("ReplyCheckSummary", text); };
    // Each arg() fills the lowest placeholder left, so the calls must keep the order of %1 to %6.
    return tr("Возвраты: %1 %2, %3 %4; отписались: %5; не распознано: %6")
        .arg(permanent)
        .arg(singular(permanent) ? tr("постоянный") : tr("постоянных"))
        .arg(temporary)
        .arg(singular(temporary) ? tr("временный") : tr("временных"))
        .arg(unsubscribed)
        .arg(unrecognised);
}

QString ReplyCheckSummary::lineText(const Line &line)
{
    if (line.address.isEmpty())
        return line.reason;
    return line.address + u" — "_s + line.reason;
}
